// SPDX-License-Identifier: MIT
#include "print.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "render.h"

namespace depotdump {
namespace {

void appendFormatted(std::string& out, std::string_view format,
                     std::initializer_list<Printable> items) {
  const Printable* item = items.begin();
  std::size_t at = 0;
  for (;;) {
    std::size_t mark = format.find("%v", at);
    if (mark == std::string_view::npos) break;
    out.append(format, at, mark - at);
    if (item != items.end())
      item++->renderTo(out);
    else
      out += "%v";
    at = mark + 2;
  }
  out.append(format, at);
}

[[noreturn]] void dieOfBrokenPipe() {
  // A SIGPIPE left pending by the failed write arrives on unblocking.
  restoreBrokenPipeSignal();
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the default action ends the process
}

// A descriptor its opener made non-blocking refuses writes while it is full:
// wait until it takes bytes again. Returns 0, or the errno of a failed poll.
int awaitWritable(int fd) {
  pollfd waitFor{fd, POLLOUT, 0};
  for (;;) {
    // Readiness, a hang-up and an error all let the next write report
    // what happened.
    if (::poll(&waitFor, 1, -1) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

WriteResult writeAll(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (int error = awaitWritable(fd)) return {written, error};
      continue;
    }
    // A write that makes no progress without an error would loop forever.
    int error = n < 0 ? errno : EIO;
    if (error == EPIPE) dieOfBrokenPipe();
    return {written, error};
  }
  return {written, 0};
}

}  // namespace

void restoreDefaultAction(int signal) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void restoreBrokenPipeSignal() noexcept {
  restoreDefaultAction(SIGPIPE);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

void Printable::renderTo(std::string& out) const {
  switch (kind_) {
    case Kind::value:
      render(out, *static_cast<const p4::Value*>(ptr_));
      return;
    case Kind::results:
      render(out, *static_cast<const p4::Results*>(ptr_));
      return;
    case Kind::optionalResults:
      render(out, *static_cast<const std::optional<p4::Results>*>(ptr_));
      return;
    case Kind::error:
      render(out, *static_cast<const p4::Error*>(ptr_));
      return;
  }
}

WriteResult writeFormatted(std::string_view format, std::initializer_list<Printable> items) {
  return writeFormattedTo(STDOUT_FILENO, format, items);
}

WriteResult writeFormattedTo(int fd, std::string_view format,
                             std::initializer_list<Printable> items) {
  std::string text;
  appendFormatted(text, format, items);
  return writeAll(fd, text);
}

}  // namespace depotdump

// SPDX-License-Identifier: MIT
#include "print.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "render.h"

namespace depotdump {
namespace {

// The position of the next "%v" of `format` from `at`, or its size. Templates
// are a few bytes long: a plain loop beats a search call.
std::size_t nextPlaceholder(std::string_view format, std::size_t at) noexcept {
  for (; at + 1 < format.size(); ++at)
    if (format[at] == '%' && format[at + 1] == 'v') return at;
  return format.size();
}

void appendFormatted(std::string& out, std::string_view format,
                     std::initializer_list<Printable> items) {
  const Printable* item = items.begin();
  std::size_t at = 0;
  for (;;) {
    std::size_t mark = nextPlaceholder(format, at);
    if (mark == format.size()) break;
    out.append(format, at, mark - at);
    if (item != items.end())
      item++->renderTo(out);
    else
      out += "%v";
    at = mark + 2;
  }
  out.append(format, at);
}

// Copies the bytes of a string Value to `to`, which has 16 bytes of room
// beyond them: a short string is copied as all 16 bytes of its Value, a
// fixed-size copy that compiles to two moves instead of a call.
char* copyString(char* to, std::string_view s) noexcept {
  if (s.size() <= p4::Value::kInlineCapacity)
    std::memcpy(to, s.data(), 16);
  else
    std::memcpy(to, s.data(), s.size());
  return to + s.size();
}

// Assembles a print whose items are all strings (nearly every print: a pair
// of string key and value) straight into `storage`, sized once, and returns
// its text; returns a null view, leaving `storage` as it was, when an item
// is of another kind.
std::string_view assembleStrings(std::string& storage, std::string_view format,
                                 std::initializer_list<Printable> items) {
  // Room for the template, every item, and the 16-byte copy of the last.
  std::size_t room = format.size() + 16;
  for (const Printable& item : items) {
    const p4::Value* value = item.stringValue();
    if (value == nullptr) return {};
    room += value->asString().size();
  }
  if (storage.size() < room) storage.resize(room);
  char* const start = storage.data();
  char* to = start;
  const Printable* item = items.begin();
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] == '%' && at + 1 < format.size() && format[at + 1] == 'v' &&
        item != items.end()) {
      to = copyString(to, item++->stringValue()->asString());
      ++at;
    } else {
      *to++ = format[at];
    }
  }
  return {start, static_cast<std::size_t>(to - start)};
}

#if defined(_WIN32)
// Windows has no signals: a reader that has gone ends the process at once
// and quietly with the status a shell gives a process SIGPIPE ended.
constexpr int kBrokenPipeStatus = 141;

[[noreturn]] void dieOfBrokenPipe() { _exit(kBrokenPipeStatus); }

int awaitWritable(int) { return 0; }

// One WriteFile on the descriptor's handle, its failure as an errno: EPIPE
// for a reader that has gone (ERROR_NO_DATA from a pipe on Windows,
// ERROR_PIPE_NOT_CONNECTED from a Unix pipe under Wine).
long writeSome(int fd, const char* bytes, std::size_t n) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD written = 0;
  const DWORD size = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  if (WriteFile(handle, bytes, size, &written, nullptr)) return static_cast<long>(written);
  const DWORD error = GetLastError();
  const bool readerGone =
      error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
  errno = readerGone                                                    ? EPIPE
          : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
          : error == ERROR_INVALID_HANDLE                               ? EBADF
                                                                        : EIO;
  return -1;
}
#else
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

// write(2) itself, without the C library's wrapper: once a process has
// started a thread, the wrapper makes every call a cancellation point, at a
// cost on each of the many prints, and nothing here is ever cancelled.
ssize_t writeSome(int fd, const char* bytes, std::size_t n) noexcept {
#if defined(__linux__)
  return ::syscall(SYS_write, fd, bytes, n);
#else
  return ::write(fd, bytes, n);
#endif
}
#endif

WriteResult writeAll(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    auto n = writeSome(fd, text.data() + written, text.size() - written);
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

#if defined(_WIN32)
void restoreDefaultAction(int) noexcept {}

void restoreBrokenPipeSignal() noexcept {}
#else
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
#endif

void Printable::renderTo(std::string& out) const {
  switch (kind_) {
    case Kind::value: {
      const auto& value = *static_cast<const p4::Value*>(ptr_);
      // Nearly every item is a string, whose text is its bytes: appended
      // without setting up the renderer.
      if (value.isString())
        out.append(value.asString());
      else
        render(out, value);
      return;
    }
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
  return writeFormattedTo(1, format, items);
}

WriteResult writeFormattedTo(int fd, std::string_view format,
                             std::initializer_list<Printable> items) {
  std::string text;
  return writeFormattedTo(fd, text, format, items);
}

WriteResult writeFormatted(std::string& storage, std::string_view format,
                           std::initializer_list<Printable> items) {
  return writeFormattedTo(1, storage, format, items);
}

WriteResult writeFormattedTo(int fd, std::string& storage, std::string_view format,
                             std::initializer_list<Printable> items) {
  std::string_view text = assembleStrings(storage, format, items);
  if (text.data() == nullptr) {
    storage.clear();
    appendFormatted(storage, format, items);
    text = storage;
  }
  return writeAll(fd, text);
}

}  // namespace depotdump

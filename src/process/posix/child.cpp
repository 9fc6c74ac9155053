// SPDX-License-Identifier: MIT
// A started child: waiting for its end, signalling and terminating it.
#include "child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include "system/posix/features.h"
#if DEPOTDUMP_HAS_PIDFD
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <string>

#include "common/error_constant.h"
#include "process/poll_timeout.h"
#include "status_text.h"

namespace p4::detail {
namespace {
// How long a process stopped with SIGTERM has before it gets SIGKILL.
constexpr int kTerminationGraceMs = 1000;
}  // namespace

namespace {
// A pidfd of the child, or -1 where the system gives none.
int openPidfd(pid_t pid) noexcept {
#if DEPOTDUMP_HAS_PIDFD
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}
}  // namespace

Child::Child(pid_t pid) noexcept : pid_(pid), pidfd_(openPidfd(pid)) {}

bool Child::awaitEnd(int timeoutMs) noexcept {
  if (reaped_) return true;
  if (timeoutMs < 0) return reap(0);
  // Counted against the clock, so that signals interrupting the wait neither
  // prolong it nor cut it short.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const int left = msUntil(deadline, Clock::now());
    if (pidfd_.isOpen()) {
      pollfd end{pidfd_.get(), POLLIN, 0};
      int ready = ::poll(&end, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      // A failing poll gives no answer; the blocking wait does.
      return ready == 0 ? false : reap(0);
    }
    if (reap(WNOHANG)) return true;
    if (left == 0) return false;
    timespec slice{0, (left < kExitProbeMs ? left : kExitProbeMs) * 1000000L};
    ::nanosleep(&slice, nullptr);
  }
}

void Child::terminate() noexcept {
  if (reaped_) return;
  signal(SIGTERM);
  if (awaitEnd(kTerminationGraceMs)) return;
  signal(SIGKILL);
  awaitEnd(-1);
}

Error Child::exitError() const {
  if (waitFailure_ != 0) return errorWithErrno(ErrorKind::waitFailed, "wait", waitFailure_);
  std::string text = waitStatusText(status_);
  if (text.empty()) return Error();
  const ErrorKind kind = WIFEXITED(status_)     ? ErrorKind::exitStatus
                         : WIFSIGNALED(status_) ? ErrorKind::signal
                                                : ErrorKind::waitFailed;
  return ErrorMaker::withText(kind, text);
}

std::optional<int> Child::exitCode() const noexcept {
  if (!reaped_ || waitFailure_ != 0 || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

std::optional<int> Child::endingSignal() const noexcept {
  if (!reaped_ || waitFailure_ != 0 || !WIFSIGNALED(status_)) return std::nullopt;
  return WTERMSIG(status_);
}

// True once the child is reaped, or waiting for it failed.
bool Child::reap(int flags) noexcept {
  int status = 0;
  pid_t got = retryOnInterrupt([&] { return ::waitpid(pid_, &status, flags); });
  if (got == 0) return false;
  if (got < 0)
    waitFailure_ = errno;
  else
    status_ = status;
  reaped_ = true;
  pidfd_.reset();
  return true;
}

// Through the pidfd where there is one, so that a child the system reaped
// itself (SIGCHLD ignored) can never be confused with a later process.
void Child::signal(int sig) noexcept {
#if DEPOTDUMP_HAS_PIDFD
  if (pidfd_.isOpen()) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0);
    return;
  }
#endif
  ::kill(pid_, sig);
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// Owning descriptors, pipes, and reading and writing them.
#include "descriptor.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <span>

#include "system/posix/features.h"

namespace p4::detail {

// The child's standard descriptors are set up by dup2 in order 0, 1, 2; a
// source descriptor below 3 (when the caller runs with some of 0..2 closed)
// would be overwritten before its turn, so it is moved up first.
int moveAboveStandard(Descriptor& fd) {
  if (fd.get() > 2) return 0;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

int makePipe(Pipe& pipe) {
  int fds[2];
#if DEPOTDUMP_HAS_PIPE2
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
#else
  // Close-on-exec a moment after the pipe is made: a child another thread
  // starts meanwhile by fork and exec may inherit it (posix_spawn with
  // closefrom, as the library's own, does not).
  if (::pipe(fds) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  for (int fd : fds)
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
#endif
  if (int e = moveAboveStandard(pipe.read)) return e;
  return moveAboveStandard(pipe.write);
}

void enlargePipe(int fd) noexcept {
#if DEPOTDUMP_HAS_PIPE_SIZE
  ::fcntl(fd, F_SETPIPE_SZ, kCapturePipeBytes);
#else
  (void)fd;
#endif
}

ssize_t readAppend(int fd, InputBuffer& buffer, ReadRoom& room) {
  std::span<char> space = buffer.prepareAppend(room.next());
  ssize_t n = retryOnInterrupt([&] { return ::read(fd, space.data(), space.size()); });
  if (n > 0) {
    room.note(static_cast<std::size_t>(n), space.size());
    buffer.commitAppend(static_cast<std::size_t>(n));
  }
  return n;
}

namespace {

// Takes back a SIGPIPE the failed write raised, if it is pending.
void takePendingSigpipe(const sigset_t& pipeOnly) noexcept {
#if DEPOTDUMP_HAS_SIGTIMEDWAIT
  timespec now{0, 0};
  retryOnInterrupt([&] { return ::sigtimedwait(&pipeOnly, nullptr, &now); });
#else
  // sigwait would block without one, so it is looked for first.
  sigset_t pending;
  sigpending(&pending);
  int taken = 0;
  if (sigismember(&pending, SIGPIPE) == 1) (void)::sigwait(&pipeOnly, &taken);
#endif
}

}  // namespace

// SIGPIPE is blocked in this thread for the moment of the write, and one the
// write raised is taken back before it is unblocked. A SIGPIPE pending before
// is left as it was.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t n) noexcept {
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = retryOnInterrupt([&] { return ::write(fd, data, n); });
  const int writeErrno = errno;
  if (written < 0 && writeErrno == EPIPE && !pendingBefore) takePendingSigpipe(pipeOnly);
  if (sigismember(&previous, SIGPIPE) != 1) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeErrno;
  return written;
}

}  // namespace p4::detail

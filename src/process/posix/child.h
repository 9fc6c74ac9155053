// SPDX-License-Identifier: MIT
// child.h: a started child until it is reaped: waiting for its end,
// signalling and terminating it, and the error of how it ended (internal).
#ifndef DEPOTDUMP_CHILD_H
#define DEPOTDUMP_CHILD_H

#include <depotdump/error.h>
#include <sys/types.h>

#include <optional>

#include "descriptor.h"

namespace p4::detail {

// A started child until it is reaped. Its end is seen through a pidfd where
// the system gives one; a child that is not reaped when this is destroyed
// (an exception on the way out) is terminated and reaped.
class Child {
 public:
  explicit Child(pid_t pid) noexcept;
  ~Child() {
    if (!reaped_) terminate();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ended() const noexcept { return reaped_; }
  // The descriptor that becomes readable when the child ends; -1 when there
  // is none or the child is reaped.
  int endDescriptor() const noexcept { return reaped_ ? -1 : pidfd_.get(); }
  bool hasEndDescriptor() const noexcept { return pidfd_.isOpen(); }

  // Waits up to timeoutMs (-1: without limit) for the child to end and reaps
  // it; false when it is still running.
  bool awaitEnd(int timeoutMs) noexcept;

  // SIGTERM; SIGKILL when the child has not ended a grace period later;
  // then reaps it.
  void terminate() noexcept;

  // The error of how the child ended: a failed wait, an exit status other
  // than 0, or a signal; none for status 0. Precondition: ended().
  Error exitError() const;
  // How it ended, once reaped: its exit code, or the signal that ended it;
  // neither while it runs or when waiting for it failed.
  std::optional<int> exitCode() const noexcept;
  std::optional<int> endingSignal() const noexcept;

 private:
  bool reap(int flags) noexcept;
  void signal(int sig) noexcept;

  pid_t pid_;
  Descriptor pidfd_;
  bool reaped_ = false;
  int status_ = 0;
  int waitFailure_ = 0;
};

}  // namespace p4::detail

#endif

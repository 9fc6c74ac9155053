// SPDX-License-Identifier: MIT
// pump.h: a started child until it is reaped, and the loop that reads its
// output and writes its input meanwhile (internal).
#ifndef DEPOTDUMP_PUMP_H
#define DEPOTDUMP_PUMP_H

#include <depotdump/error.h>
#include <depotdump/marshal.h>
#include <sys/types.h>

#include <string_view>

#include "descriptor.h"
#include "launch.h"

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

  bool reaped() const noexcept { return reaped_; }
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
  // than 0, or a signal; none for status 0. Precondition: reaped().
  Error ending() const;

 private:
  bool reap(int flags) noexcept;
  void signal(int sig) noexcept;

  pid_t pid_;
  Descriptor pidfd_;
  bool reaped_ = false;
  int status_ = 0;
  int waitFailure_ = 0;
};

// The parent's ends of the child's pipes while they are read and written.
struct ParentEnds {
  Descriptor input;
  std::string_view unwritten;
  Descriptor out;
  Descriptor err;

  void closeAll() noexcept {
    input.reset();
    out.reset();
    err.reset();
  }
};

struct [[nodiscard]] PumpOutcome {
  Error streamFailure;  // the first failure to poll, read or write the pipes
  StopCause stop = StopCause::none;
};

// Reads both output pipes until each reaches end-of-file, writing the input
// as the child takes it, and reaps the child when it ends. Ends early, with
// `stop` set and what the pipes already held read, when the control asks to.
PumpOutcome pump(ParentEnds& ends, Child& child, InputBuffer& out, InputBuffer& err,
                 const LaunchControl& control);

}  // namespace p4::detail

#endif

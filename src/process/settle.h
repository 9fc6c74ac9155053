// SPDX-License-Identifier: MIT
// settle.h: how a pumped child's run counts, the same on every platform
// (internal): its end, else the pipes' failure; after a stop, what was known
// when the stop came.
#ifndef DEPOTDUMP_SETTLE_H
#define DEPOTDUMP_SETTLE_H

#include <depotdump/error.h>
#include <depotdump/outcome.h>

#include "process/launch.h"

namespace p4::detail {

// What a platform's pump loop reports.
struct [[nodiscard]] PumpOutcome {
  Error streamFailure;  // the first failure to wait on, read or write the pipes
  StopCause stop = StopCause::none;
};

// Whether a pump loop stops now, and why: a requested stop counts before a
// deadline that has passed too.
inline StopCause stopDue(bool stopRequested, int msUntilDeadline) noexcept {
  if (stopRequested) return StopCause::canceled;
  if (msUntilDeadline == 0) return StopCause::timedOut;
  return StopCause::none;
}

// The facts of a child that was started and whose end has been noted.
// Child gives exitCode() and endingSignal().
template <class Child>
void setFacts(Outcome& facts, const Child& child, const Error& streamFailure) noexcept {
  facts.started = true;
  facts.exitCode = child.exitCode();
  facts.signal = child.endingSignal();
  facts.outputError = streamFailure;
}

// The outcome of a pumped child: how it ended, else the pipes' failure.
// After a stop, what was known when the stop came stands and the child is
// ended; how the stop ends it does not count. Child gives ended(),
// exitError() and terminate() besides; Ends gives closeAll().
template <class Child, class Ends>
LaunchOutcome settle(const PumpOutcome& pumped, Ends& ends, Child& child) {
  LaunchOutcome settled{.err = Error(), .stop = pumped.stop};
  if (pumped.stop != StopCause::none) {
    settled.endedBeforeStop = child.ended();
    Error before = settled.endedBeforeStop ? child.exitError() : Error();
    ends.closeAll();
    child.terminate();
    settled.err = before ? before : pumped.streamFailure;
  } else {
    Error ended = child.exitError();
    settled.err = ended ? ended : pumped.streamFailure;
  }
  setFacts(settled.facts, child, pumped.streamFailure);
  return settled;
}

}  // namespace p4::detail

#endif

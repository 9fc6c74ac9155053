// SPDX-License-Identifier: MIT
// pump.h: the loop that reads a child's output and writes its input until
// it is reaped (internal).
#ifndef DEPOTDUMP_PUMP_H
#define DEPOTDUMP_PUMP_H

#include <depotdump/error.h>
#include <depotdump/marshal.h>

#include <string_view>

#include "child.h"
#include "descriptor.h"
#include "process/input_feed.h"
#include "process/launch.h"
#include "process/settle.h"

namespace p4::detail {

// The parent's ends of the child's pipes while they are read and written.
struct ParentEnds {
  Descriptor input;
  InputFeed feed;
  Descriptor out;
  Descriptor err;

  void closeAll() noexcept {
    input.reset();
    out.reset();
    err.reset();
  }
};

// Reads both output pipes until each reaches end-of-file, writing the input
// as the child takes it, and reaps the child when it ends. Ends early, with
// `stop` set and what the pipes already held read, when the control asks to.
PumpOutcome pump(ParentEnds& ends, Child& child, InputBuffer& out, InputBuffer& err,
                 const LaunchControl& control);

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// Trusting an ssl: server: `trust` (none yet).
#include "families.h"

namespace demo {

std::vector<Command> trustCommands() { return {}; }

}  // namespace demo

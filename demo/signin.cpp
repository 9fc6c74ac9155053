// SPDX-License-Identifier: MIT
// Signing in: `login` and `logout` (none yet).
#include "families.h"

namespace demo {

std::vector<Command> signInCommands() { return {}; }

}  // namespace demo

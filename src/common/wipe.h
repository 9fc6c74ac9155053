// SPDX-License-Identifier: MIT
// wipe.h: overwriting a secret's bytes once it has served, so that no copy
// of it outlives its use in memory the library frees (internal).
#ifndef DEPOTDUMP_WIPE_H
#define DEPOTDUMP_WIPE_H

#include <string>

#include "system/system_calls.h"

namespace p4::detail {

// Zeroes the bytes of `secret` in place, by a call the compiler may not
// drop as a store to memory that is about to be freed.
inline void wipe(std::string& secret) noexcept {
  if (!secret.empty()) system::wipeBytes(secret.data(), secret.size());
}

}  // namespace p4::detail

#endif

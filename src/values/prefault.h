// SPDX-License-Identifier: MIT
// prefault.h: memory about to be filled from end to end, faulted in ahead
// (internal).
#ifndef DEPOTDUMP_PREFAULT_H
#define DEPOTDUMP_PREFAULT_H

#include <cstddef>

#include "system/system_calls.h"

namespace p4::detail {

// Asks the system to back the whole pages of [start, start + bytes) with
// writable memory now, in one call, rather than with a fault at the first
// write of each page: for memory that will be written through, that takes
// less of the kernel's time per page. Memory whose last page is backed
// already (the allocator handing back what an earlier run freed) is left
// alone, as is everything where the system cannot do it (before Linux
// 5.14): its pages fault in as they are written, as without the call.
inline void prefaultForWriting(void* start, std::size_t bytes) noexcept {
  system::prefaultPages(start, bytes);
}

}  // namespace p4::detail

#endif  // DEPOTDUMP_PREFAULT_H

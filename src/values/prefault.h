// SPDX-License-Identifier: MIT
// prefault.h: memory about to be filled from end to end, faulted in ahead
// (internal).
#ifndef DEPOTDUMP_PREFAULT_H
#define DEPOTDUMP_PREFAULT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace p4::detail {

// Asks the system to back the whole pages of [start, start + bytes) with
// writable memory now, in one call, rather than with a fault at the first
// write of each page: for memory that will be written through, that takes
// less of the kernel's time per page. Memory whose last page is backed
// already (the allocator handing back what an earlier run freed) is left
// alone, as is everything where the system cannot do it (before Linux
// 5.14): its pages fault in as they are written, as without the call.
inline void prefaultForWriting(void* start, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
  if (end <= first) return;
  unsigned char lastBacked = 0;
  if (mincore(reinterpret_cast<void*>(end - page), page, &lastBacked) == 0 && (lastBacked & 1) != 0)
    return;
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}

}  // namespace p4::detail

#endif  // DEPOTDUMP_PREFAULT_H

// SPDX-License-Identifier: MIT
// huge_pages.h: large allocations written from end to end asked for in huge
// pages (internal).
#ifndef DEPOTDUMP_HUGE_PAGES_H
#define DEPOTDUMP_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#include "system/system_calls.h"

namespace p4::detail {

// Below this an allocation is left to the allocator's pages.
inline constexpr std::size_t kHugePagesMin = std::size_t{4} << 20;

// Asks for huge pages for an allocation from malloc of at least
// kHugePagesMin bytes that is about to be written through, where the system
// grants them on request: filling it then takes a fault per 2 MiB instead of
// one per 4 KiB page. The advice covers the allocation's whole pages, which
// for a block the allocator mapped on its own is its whole mapping, so that
// the mapping stays one piece and realloc can still move it by remapping.
// Pages already touched keep their size; memory beside the allocation on
// the same pages only gets the same advice.
inline void adviseHugePages(void* allocation) noexcept {
  std::size_t usable = system::usableSize(allocation);
  if (usable < kHugePagesMin) return;
  static const std::uintptr_t page = system::pageSize();
  auto start = reinterpret_cast<std::uintptr_t>(allocation) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(allocation) + usable + page - 1) & ~(page - 1);
  system::adviseHugePageRange(reinterpret_cast<void*>(start), end - start);
}

}  // namespace p4::detail

#endif  // DEPOTDUMP_HUGE_PAGES_H

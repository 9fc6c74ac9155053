// SPDX-License-Identifier: MIT
// Bytes the allocator has handed out and not yet taken back, for tests that
// check what a value keeps alive.
#ifndef DEPOTDUMP_TESTS_SUPPORT_HEAP_H
#define DEPOTDUMP_TESTS_SUPPORT_HEAP_H

#include <malloc.h>

#include <cstddef>

#include "sanitizer.h"

#ifdef DEPOTDUMP_TESTS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace heap {

// The sanitizer's allocator replaces malloc, and glibc's counters with it.
inline std::size_t inUse() {
#ifdef DEPOTDUMP_TESTS_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  // The C runtime's heap, block by block.
  std::size_t used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) used += entry._size;
  return used;
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace heap

#endif

// SPDX-License-Identifier: MIT
// Counted heap: the bytes the allocator has handed out and not yet taken
// back, and their peak, as seen by the allocation functions heap_count.cpp
// puts in front of the C library's.
#ifndef DEPOTDUMP_BENCH_HEAP_COUNT_H
#define DEPOTDUMP_BENCH_HEAP_COUNT_H

#include <cstddef>

namespace bench {

// Usable bytes of all live allocations.
std::size_t countedHeap() noexcept;
// Starts a new peak at the bytes live now.
void resetCountedPeak() noexcept;
// The largest countedHeap() since the last resetCountedPeak().
std::size_t countedPeak() noexcept;
// The bytes of the counted mappings among countedHeap() (see heap_count.cpp).
std::size_t countedMappedBytes() noexcept;

}  // namespace bench

#endif

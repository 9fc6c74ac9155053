// SPDX-License-Identifier: MIT
// system_calls.h: the few calls of the platform's own interface that the
// value layer and the sign-in's wiping make (internal). POSIX and Windows
// each implement them in a folder of their own (posix/, windows/), chosen
// at build time, so that nothing above this seam names a platform call.
#ifndef DEPOTDUMP_SYSTEM_CALLS_H
#define DEPOTDUMP_SYSTEM_CALLS_H

#include <cstddef>

namespace p4::detail::system {

// The size of a page of memory.
std::size_t pageSize() noexcept;

// `bytes` of cleared, writable memory in pages of its own (mmap,
// VirtualAlloc); nullptr when the system refuses. Given back whole with
// unmapPages and the same size.
void* mapPages(std::size_t bytes) noexcept;
void unmapPages(void* pages, std::size_t bytes) noexcept;

// Asks the system to back the whole pages of [start, start + bytes) with
// writable memory now, in one call, where it can (Linux 5.14 on); memory
// whose last page is backed already is left alone. Elsewhere nothing: the
// pages fault in as they are written.
void prefaultPages(void* start, std::size_t bytes) noexcept;

// Fills [out, out + n) from the system's random source; false when there
// is none.
bool fillRandom(void* out, std::size_t n) noexcept;

// A number of the running process (its id), for a seed of last resort.
unsigned processNumber() noexcept;

// Zeroes [bytes, bytes + n) by a call the compiler may not drop as a store
// to memory that is about to be freed.
void wipeBytes(void* bytes, std::size_t n) noexcept;

}  // namespace p4::detail::system

#endif

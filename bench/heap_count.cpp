// SPDX-License-Identifier: MIT
// Counted heap: malloc and its relatives, replaced for the benchmark program
// by thin wrappers of the C library's own functions that add up the usable
// size of every live block. Counting usable sizes counts what an allocation
// reserves, touched or not: the capacity of a buffer grown ahead of its use
// counts in full, as a process's address space limit would count it.
// Anonymous private mappings made through mmap (the library maps large Dict
// indexes on its own) count too, by their length in whole pages, from mmap
// to the munmap of the same start; the C library's allocator maps its own
// large blocks without going through these names, and those count as
// allocations.
#include "heap_count.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted(void* p) noexcept {
  if (p == nullptr) return p;
  std::size_t now =
      live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

void uncount(void* p) noexcept {
  if (p != nullptr) live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

void addLive(std::size_t bytes) noexcept {
  std::size_t now = live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// The counted mappings: their start and length. A few are live at a time.
struct Mapping {
  void* start;
  std::size_t bytes;
};
constexpr std::size_t kMappingsMax = 256;
Mapping mappings[kMappingsMax];
std::size_t mappedTotal = 0;
std::mutex mappingsLock;

std::size_t wholePages(std::size_t bytes) noexcept {
  const std::size_t page = 4096;
  return (bytes + page - 1) & ~(page - 1);
}

void countMapping(void* start, std::size_t bytes) noexcept {
  std::lock_guard<std::mutex> hold(mappingsLock);
  for (Mapping& m : mappings) {
    if (m.start != nullptr) continue;
    m = {start, wholePages(bytes)};
    mappedTotal += m.bytes;
    addLive(m.bytes);
    return;
  }
}

void uncountMapping(void* start) noexcept {
  std::lock_guard<std::mutex> hold(mappingsLock);
  for (Mapping& m : mappings) {
    if (m.start != start) continue;
    live.fetch_sub(m.bytes, std::memory_order_relaxed);
    mappedTotal -= m.bytes;
    m = {nullptr, 0};
    return;
  }
}

}  // namespace

namespace bench {
std::size_t countedHeap() noexcept { return live.load(std::memory_order_relaxed); }
void resetCountedPeak() noexcept { peak.store(countedHeap(), std::memory_order_relaxed); }
std::size_t countedPeak() noexcept { return peak.load(std::memory_order_relaxed); }
std::size_t countedMappedBytes() noexcept {
  std::lock_guard<std::mutex> hold(mappingsLock);
  return mappedTotal;
}
}  // namespace bench

extern "C" {
void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void free(void* p) {
  uncount(p);
  __libc_free(p);
}
// The old block's count goes before the call: a failed realloc keeps it,
// and is counted back.
void* realloc(void* p, std::size_t size) {
  if (p == nullptr) return malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  uncount(p);
  void* moved = __libc_realloc(p, size);
  if (moved == nullptr) {
    counted(p);
    return nullptr;
  }
  return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) {
  return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t size) { return memalign(4096, size); }
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  void* start =
      reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
  if (start != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0 && (flags & MAP_PRIVATE) != 0)
    countMapping(start, length);
  return start;
}
int munmap(void* address, std::size_t length) {
  int result = static_cast<int>(syscall(SYS_munmap, address, length));
  if (result == 0) uncountMapping(address);
  return result;
}
void* pvalloc(std::size_t size) { return memalign(4096, (size + 4095) & ~std::size_t{4095}); }
}

// SPDX-License-Identifier: MIT
// Counted heap: malloc and its relatives, replaced for the benchmark program
// by thin wrappers of the C library's own functions that add up the usable
// size of every live block. Counting usable sizes counts what an allocation
// reserves, touched or not: the capacity of a buffer grown ahead of its use
// counts in full, as a process's address space limit would count it.
#include "heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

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

}  // namespace

namespace bench {
std::size_t countedHeap() noexcept { return live.load(std::memory_order_relaxed); }
void resetCountedPeak() noexcept { peak.store(countedHeap(), std::memory_order_relaxed); }
std::size_t countedPeak() noexcept { return peak.load(std::memory_order_relaxed); }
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
void* pvalloc(std::size_t size) { return memalign(4096, (size + 4095) & ~std::size_t{4095}); }
}

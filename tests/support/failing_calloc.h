// SPDX-License-Identifier: MIT
// calloc made to fail on its n-th call once armed, for tests of running out
// of memory where the library allocates the hash index of wide Dicts; glibc's
// own calloc does the work. Include it in one file of a test program only.
// Under AddressSanitizer or ThreadSanitizer, whose allocators replace calloc,
// there is no hook: memory from glibc's calloc would reach the sanitizer's free;
// nor is there one without glibc (Windows), whose calloc cannot be called past.
#ifndef DEPOTDUMP_TESTS_SUPPORT_FAILING_CALLOC_H
#define DEPOTDUMP_TESTS_SUPPORT_FAILING_CALLOC_H

#include <cstddef>

#include "sanitizer.h"

#if !defined(DEPOTDUMP_TESTS_SANITIZER) && defined(__GLIBC__)
#define DEPOTDUMP_TESTS_FAILING_CALLOC 1

namespace failing_calloc {
// 0: never fail; n > 0: the n-th call from now returns nullptr.
inline int callsUntilFailure = 0;
}  // namespace failing_calloc

extern "C" void* __libc_calloc(std::size_t n, std::size_t size);
extern "C" void* calloc(std::size_t n, std::size_t size) noexcept {
  int& left = failing_calloc::callsUntilFailure;
  if (left > 0 && --left == 0) return nullptr;
  return __libc_calloc(n, size);
}
#endif

#endif

// SPDX-License-Identifier: MIT
// Whether the test program is built under a sanitizer whose runtime brings an
// allocator of its own in place of glibc's and reserves a large part of the
// address space at start: AddressSanitizer or ThreadSanitizer (g++ names them
// by macro, clang by feature).
#ifndef DEPOTDUMP_TESTS_SUPPORT_SANITIZER_H
#define DEPOTDUMP_TESTS_SUPPORT_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DEPOTDUMP_TESTS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DEPOTDUMP_TESTS_SANITIZER 1
#endif
#endif

#endif

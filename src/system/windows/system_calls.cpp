// SPDX-License-Identifier: MIT
// The value layer's system calls on Windows.
#include "system/system_calls.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

namespace p4::detail::system {

std::size_t pageSize() noexcept {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* mapPages(std::size_t bytes) noexcept {
  // Committed together with the reservation, the pages are usable at once and start zeroed.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE requires size 0 and the base address VirtualAlloc returned; it frees the whole
// reservation, so the caller's size is unused.
void unmapPages(void* pages, std::size_t) noexcept { VirtualFree(pages, 0, MEM_RELEASE); }

void prefaultPages(void*, std::size_t) noexcept {}

bool fillRandom(void* out, std::size_t n) noexcept {
  // A null algorithm handle is valid only with this flag; success is status 0, so other statuses
  // give false.
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

unsigned processNumber() noexcept { return GetCurrentProcessId(); }

void wipeBytes(void* bytes, std::size_t n) noexcept { SecureZeroMemory(bytes, n); }

}  // namespace p4::detail::system

// SPDX-License-Identifier: MIT
// The value layer's system calls on POSIX systems, each Linux-only call
// behind a check of its feature, with the POSIX fallback beside it.
#include "system/system_calls.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "system/posix/features.h"

#if DEPOTDUMP_HAS_GETRANDOM
#include <sys/random.h>
#endif

namespace p4::detail::system {

std::size_t pageSize() noexcept {
  // The system is asked once, on the first call; later calls reuse the stored value.
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void* mapPages(std::size_t bytes) noexcept {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, which is not null, so it is turned into the null that
  // callers can test for.
  return memory == MAP_FAILED ? nullptr : memory;
}

void unmapPages(void* pages, std::size_t bytes) noexcept { (void)munmap(pages, bytes); }

void prefaultPages(void* start, std::size_t bytes) noexcept {
#if DEPOTDUMP_HAS_MADVISE_LINUX
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = pageSize();
  // Only whole pages inside the range are kept: the start is rounded up and the end down. With
  // 4096-byte pages, start 5000 and 10000 bytes give 8192 to 12288, one page. The masks need a
  // page size that is a power of two.
  auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
  // A range without a whole page ends here; otherwise end - first could wrap to a huge length.
  if (end <= first) return;
  unsigned char lastBacked = 0;
  // The last page stands for the whole range: if it is already resident, nothing is populated.
  // When mincore fails, populating is still tried, and its result is ignored because untouched
  // pages are faulted in on first use anyway.
  if (mincore(reinterpret_cast<void*>(end - page), page, &lastBacked) == 0 && (lastBacked & 1) != 0)
    return;
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif  // MADV_POPULATE_WRITE: Linux 5.14
#else
  (void)start;
  (void)bytes;
#endif
}

namespace {

bool fillFromKernel(void* out, std::size_t n) noexcept {
#if DEPOTDUMP_HAS_GETRANDOM
  auto* bytes = static_cast<unsigned char*>(out);
  while (n != 0) {
    ssize_t got = getrandom(bytes, n, 0);
    // A signal may interrupt the call before any byte arrives, so it is repeated; a short count
    // just moves the loop on.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
#else
  (void)out;
  (void)n;
  // Reporting failure makes fillRandom turn to the device.
  return false;
#endif
}

bool fillFromDevice(void* out, std::size_t n) noexcept {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  while (n != 0) {
    ssize_t got = read(fd, bytes, n);
    if (got < 0 && errno == EINTR) continue;
    // Leaves the loop instead of returning, so that the descriptor is closed; a nonzero n then
    // reports the failure.
    if (got <= 0) break;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  close(fd);
  return n == 0;
}

}  // namespace

bool fillRandom(void* out, std::size_t n) noexcept {
  // The device is read only if the kernel call fails, and it fills the buffer again from the
  // start. On false, the buffer may be partly written.
  return fillFromKernel(out, n) || fillFromDevice(out, n);
}

unsigned processNumber() noexcept { return static_cast<unsigned>(getpid()); }

void wipeBytes(void* bytes, std::size_t n) noexcept {
#if DEPOTDUMP_HAS_EXPLICIT_BZERO
  // Unlike a plain memset, this is not dropped when the memory is never read again.
  explicit_bzero(bytes, n);
#else
  // Through a volatile pointer to the function, which the compiler cannot
  // see through to drop the stores.
  static void* (*const volatile clear)(void*, int, std::size_t) = memset;
  clear(bytes, 0, n);
#endif
}

}  // namespace p4::detail::system

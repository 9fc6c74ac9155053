// SPDX-License-Identifier: MIT
// Key hashing: the process's random hash key and the hash of keys not
// compared by their bytes.
#include "hashing.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace p4::detail {

namespace {
std::uint64_t hashBytes(const char* p, std::size_t n) noexcept {
  SipHash13<std::uint64_t> h(processHashKey());
  std::uint64_t last = std::uint64_t{n} << 56;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h.absorb(word);
  }
  if (n != 0) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    last |= tail;
  }
  std::uint64_t out;
  h.finish(last, out);
  return out;
}

bool fillFromKernel(void* out, std::size_t n) noexcept {
  auto* bytes = static_cast<unsigned char*>(out);
  while (n != 0) {
    ssize_t got = getrandom(bytes, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool fillFromDevice(void* out, std::size_t n) noexcept {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  while (n != 0) {
    ssize_t got = read(fd, bytes, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  close(fd);
  return n == 0;
}

SipKey randomKey() noexcept {
  SipKey key{};
  if (fillFromKernel(&key, sizeof key) || fillFromDevice(&key, sizeof key)) return key;
  // No random source at all: the clock and the address layout still differ
  // from run to run, which beats a fixed key.
  key.k0 = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^
           (std::uint64_t{static_cast<unsigned>(getpid())} << 32);
  return key;
}
}  // namespace

const SipKey& processHashKey() noexcept {
  static const SipKey key = randomKey();
  return key;
}

std::uint64_t hashKeySlow(const Value& key) noexcept {
  switch (ValueAccess::tag(key)) {
    case kTagFloat64: {
      double d = key.asFloat64();
      if (d == 0) d = 0;  // -0.0 and 0.0 are one key
      SipHash13<std::uint64_t> h(processHashKey());
      h.absorb(std::bit_cast<std::uint64_t>(d));
      std::uint64_t out;
      h.finish(std::uint64_t{8} << 56, out);
      return out;
    }
    default: {
      std::string_view s = key.asString();
      return hashBytes(s.data(), s.size());
    }
  }
}

}  // namespace p4::detail

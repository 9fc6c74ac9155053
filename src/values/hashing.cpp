// SPDX-License-Identifier: MIT
// Key hashing: the process's random hash key and the hash of keys not
// compared by their bytes.
#include "hashing.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <string_view>

#include "system/system_calls.h"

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

SipKey randomKey() noexcept {
  SipKey key{};
  if (system::fillRandom(&key, sizeof key)) return key;
  // No random source at all: the clock and the address layout still differ
  // from run to run, which beats a fixed key.
  key.k0 = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ (std::uint64_t{system::processNumber()} << 32);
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

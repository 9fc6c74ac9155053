// SPDX-License-Identifier: MIT
// Keys built to collide under a fixed, unkeyed hash of a Value's 16 bytes.
//
// The hash h = (lo ^ c) * m1; h = (h ^ hi ^ (h >> 31)) * m2; h ^= h >> 29,
// over the two little-endian words of an inline string, is a bijection of lo
// once hi (length and kind) is fixed, so anyone can run it backwards: these
// 8-byte keys all get hashes with the same low 32 bits, which put every key
// of a hash index that uses such a hash on one probe chain. Shared by the
// decoder tests and the benchmarks.
#ifndef DEPOTDUMP_TESTS_SUPPORT_COLLIDING_KEYS_H
#define DEPOTDUMP_TESTS_SUPPORT_COLLIDING_KEYS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace colliding {

inline constexpr std::uint64_t kXor = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint64_t kMul1 = 0xbf58476d1ce4e5b9ULL;
inline constexpr std::uint64_t kMul2 = 0x94d049bb133111ebULL;
// The high word of an 8-byte inline string: its length, then its kind.
inline constexpr std::uint64_t kHighWord = (std::uint64_t{8} << 48) | (std::uint64_t{3} << 56);

constexpr std::uint64_t inverseOf(std::uint64_t odd) {
  std::uint64_t inverse = odd;  // Newton's iteration doubles the correct bits
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

constexpr std::uint64_t undoXorShift(std::uint64_t y, int shift) {
  std::uint64_t x = y;
  for (int i = 0; i < 64 / shift + 1; ++i) x = y ^ (x >> shift);
  return x;
}

constexpr std::uint64_t fixedHash(std::uint64_t lo) {
  std::uint64_t h = (lo ^ kXor) * kMul1;
  h = (h ^ kHighWord ^ (h >> 31)) * kMul2;
  return h ^ (h >> 29);
}

// The low word whose fixedHash is `hash`.
constexpr std::uint64_t lowWordFor(std::uint64_t hash) {
  std::uint64_t h = undoXorShift(hash, 29) * inverseOf(kMul2);
  h = undoXorShift(h ^ kHighWord, 31);
  return (h * inverseOf(kMul1)) ^ kXor;
}
static_assert(fixedHash(lowWordFor(0x1234'5678'9abc'def0ULL)) == 0x1234'5678'9abc'def0ULL);

// `count` distinct 8-byte keys whose fixedHash all end in the same 32 bits.
inline std::vector<std::string> keys(std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t lo = lowWordFor((i << 32) | 0x5eed'c0deULL);
    std::string key(8, '\0');
    std::memcpy(key.data(), &lo, 8);
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace colliding

#endif  // DEPOTDUMP_TESTS_SUPPORT_COLLIDING_KEYS_H

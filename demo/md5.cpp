// SPDX-License-Identifier: MIT
// MD5 as RFC 1321 gives it: the message padded with 0x80, zeros and its
// length in bits (64 bits, little-endian) to whole 64-byte blocks, each
// block mixed into four 32-bit words in 64 steps.
#include "md5.h"

#include <array>
#include <bit>
#include <cstdint>

namespace demo {

namespace {

// The left rotation of each step.
constexpr std::array<int, 64> kShift = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32), the constant of each step.
constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

using State = std::array<std::uint32_t, 4>;

// Takes exactly 64 bytes from `block`, so it must be given whole, padded blocks. The result is
// folded into `state` in place, which means the blocks of a message must come in order.
void mixBlock(State& state, const unsigned char* block) {
  std::uint32_t words[16];
  // Building each word by shifts makes it little-endian on any machine: the bytes 01 02 03 04 give
  // 0x04030201. Each byte is widened to 32 unsigned bits first, as a shift by 24 could overflow an
  // int.
  for (int i = 0; i < 16; ++i)
    words[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
               std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
  // Working copies: `state` must keep its old values until the sums after the loop.
  auto [a, b, c, d] = state;
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each group of 16 steps uses every word once, in an order of its own. Here i = 16, 17, 18,
      // 19 picks words 1, 6, 11, 0; the next group starts 5, 8, 11 and the last 0, 7, 14.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Must be computed before the four words move along, since it needs the old `a` and the `f` of
    // the old b, c and d. The sums wrap modulo 2^32, as the algorithm requires.
    const std::uint32_t rotated = std::rotl(a + f + kSine[i] + words[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
  State state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::string padded(bytes);
  // The 0x80 byte is added even when the length already fits, then zeros leave 8 bytes for the
  // length. A 3-byte message becomes 3 + 1 + 52 + 8 = 64 bytes; one of 56 bytes no longer fits and
  // becomes 128.
  padded += '\x80';
  while (padded.size() % 64 != 56) padded += '\0';
  // Counts the message alone, so it uses `bytes` and not `padded`.
  const std::uint64_t bits = std::uint64_t{bytes.size()} * 8;
  for (int i = 0; i < 8; ++i) padded += static_cast<char>(bits >> (8 * i) & 0xff);
  for (std::size_t at = 0; at < padded.size(); at += 64)
    mixBlock(state, reinterpret_cast<const unsigned char*>(padded.data() + at));

  constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (std::uint32_t word : state)
    for (int i = 0; i < 4; ++i) {
      // The low byte of each word comes first, so a word 0x67452301 is written "01234567".
      const unsigned byte = word >> (8 * i) & 0xff;
      hex += kHex[byte >> 4];
      hex += kHex[byte & 0xf];
    }
  return hex;
}

}  // namespace demo

// SPDX-License-Identifier: MIT
// Random marshal streams: a few records of every value kind, then perhaps
// damage that ends them, and random cut points to split the bytes into pieces.
#ifndef DEPOTDUMP_TESTS_SUPPORT_RANDOM_STREAM_H
#define DEPOTDUMP_TESTS_SUPPORT_RANDOM_STREAM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/marshal_bytes.h"

namespace fixture {

class StreamMaker {
 public:
  explicit StreamMaker(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  std::string value(int depth) {
    switch (below(depth >= 3 ? 4 : 6)) {
      case 0: {
        std::size_t n = below(8) == 0 ? 100 + below(3000) : below(30);
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(below(256));
        return str(bytes);
      }
      case 1:
        return i32(static_cast<std::int32_t>(rng_()));
      case 2: {
        std::string out = "g";
        for (int i = 0; i < 8; ++i) out += static_cast<char>(below(256));
        return out;
      }
      case 3:
        return "N";
      case 4: {
        std::uint32_t n = below(4);
        std::string out = "[" + le32(static_cast<std::int32_t>(n));
        for (std::uint32_t i = 0; i < n; ++i) out += value(depth + 1);
        return out;
      }
      default:
        return dict(depth + 1);
    }
  }

  std::string dict(int depth) {
    std::string out = "{";
    for (std::uint32_t i = below(6); i > 0; --i)
      out += str("k" + std::to_string(below(8))) + value(depth);
    return out + "0";
  }

  // A few records, then perhaps a cut, a stray byte or a top-level value
  // that ends the records.
  std::string stream() {
    std::string out;
    for (std::uint32_t i = below(6); i > 0; --i) out += dict(0);
    switch (below(6)) {
      case 0:
        if (!out.empty()) out.resize(below(static_cast<std::uint32_t>(out.size())));
        break;
      case 1:
        if (!out.empty())
          out[below(static_cast<std::uint32_t>(out.size()))] = static_cast<char>(below(256));
        break;
      case 2:
        out += (below(2) ? std::string("N") : i32(7)) + dict(0);
        break;
      default:
        break;
    }
    return out;
  }

  // Cut points that split `bytes` into pieces, in order.
  std::vector<std::size_t> cuts(std::size_t size) {
    std::vector<std::size_t> at;
    if (size == 0) return at;
    if (below(4) == 0) {
      for (std::size_t i = 1; i < size; ++i) at.push_back(i);  // byte by byte
      return at;
    }
    for (std::uint32_t i = below(8); i > 0; --i)
      at.push_back(below(static_cast<std::uint32_t>(size)));
    std::sort(at.begin(), at.end());
    return at;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace fixture

#endif  // DEPOTDUMP_TESTS_SUPPORT_RANDOM_STREAM_H

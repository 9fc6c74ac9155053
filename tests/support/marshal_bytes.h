// SPDX-License-Identifier: MIT
// Builders of marshal bytes, as `p4 -G` writes them, and of the Values they
// stand for: the one set every test uses.
//
//     dict(str("code") + str("stat") + str("n") + i32(7))  // {code: stat, n: 7}
//     record({{"code", "stat"}})                           // {code: stat}
//     dictOf({{"code", "stat"}})                           // the Dict decoded from it
#ifndef DEPOTDUMP_TESTS_SUPPORT_MARSHAL_BYTES_H
#define DEPOTDUMP_TESTS_SUPPORT_MARSHAL_BYTES_H

#include <depotdump/p4.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace fixture {

// The 4-byte little-endian encoding of a length, count or integer field.
inline std::string le32(std::int32_t n) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  return out;
}

// A string: the code, its length, its bytes.
inline std::string str(std::string_view s, char code = 's') {
  return code + le32(static_cast<std::int32_t>(s.size())) + std::string(s);
}

inline std::string i32(std::int32_t n, char code = 'i') { return code + le32(n); }

inline std::string f64(double d) {
  std::string out(9, 'g');
  std::memcpy(out.data() + 1, &d, 8);
  return out;
}

inline std::string list(std::int32_t count, std::string_view body, char code = '[') {
  return code + le32(count) + std::string(body);
}

// "{", the encoded pairs, then "0".
inline std::string dict(std::string_view body) { return "{" + std::string(body) + "0"; }
inline std::string dict(std::initializer_list<std::string_view> encodedPairs) {
  std::string body;
  for (std::string_view part : encodedPairs) body.append(part);
  return dict(body);
}

// A record of string keys and values, in the order given.
inline std::string record(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string body;
  for (const auto& [key, value] : pairs) body += str(key) + str(value);
  return dict(body);
}

// A Dict holding the pairs, inserted in the order given.
inline p4::Dict dictOf(std::initializer_list<std::pair<p4::Value, p4::Value>> pairs) {
  p4::Dict d;
  for (const auto& [k, v] : pairs) d.insert(k, v);
  return d;
}

}  // namespace fixture

#endif

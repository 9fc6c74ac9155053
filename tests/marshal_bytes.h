// Small builders for marshal byte fixtures, and for the Values they stand for,
// used by the decoder and encoder tests.
#ifndef DEPOTDUMP_TESTS_MARSHAL_BYTES_H
#define DEPOTDUMP_TESTS_MARSHAL_BYTES_H

#include <depotdump/p4.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fixture {

inline std::string le32(std::int32_t n) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  return out;
}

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

inline std::string dict(std::string_view body) { return "{" + std::string(body) + "0"; }

// A Dict Value holding the pairs, inserted in order.
inline p4::Value dictOf(std::initializer_list<std::pair<p4::Value, p4::Value>> pairs) {
  p4::Dict d;
  for (const auto& [k, v] : pairs) d.insert(k, v);
  return d;
}

}  // namespace fixture

#endif

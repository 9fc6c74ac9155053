// Small builders for marshal byte fixtures used by the decoder tests.
#ifndef DEPOTDUMP_TESTS_MARSHAL_BYTES_H
#define DEPOTDUMP_TESTS_MARSHAL_BYTES_H

#include <cstdint>
#include <cstring>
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

}  // namespace fixture

#endif

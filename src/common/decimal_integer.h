// SPDX-License-Identifier: MIT
// decimal_integer.h: the number a text spells in decimal, as `p4 -G` writes
// counts, sizes, times and durations (internal).
#ifndef DEPOTDUMP_DECIMAL_INTEGER_H
#define DEPOTDUMP_DECIMAL_INTEGER_H

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace p4::detail {

// The number of an optional minus sign and one or more decimal digits that
// fit in 64 bits; nothing for any other text.
inline std::optional<std::int64_t> decimalInteger(std::string_view text) noexcept {
  // from_chars takes a minus sign but no plus sign and no blanks, and says
  // when the number does not fit.
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stopped, err] = std::from_chars(text.data(), end, number, 10);
  if (err != std::errc() || stopped != end) return std::nullopt;
  return number;
}

}  // namespace p4::detail

#endif

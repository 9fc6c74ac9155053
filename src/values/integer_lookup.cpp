// SPDX-License-Identifier: MIT
// Dict::findInteger: the number of an int32, or of a decimal string as
// `p4 -G` writes its counts, sizes, revisions and times.
#include <depotdump/value.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace p4 {

namespace {

// The number of an optional minus sign and one or more decimal digits that
// fit in 64 bits; nothing for any other text.
std::optional<std::int64_t> decimalInteger(std::string_view text) noexcept {
  // from_chars takes a minus sign but no plus sign and no blanks, and says
  // when the number does not fit.
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stopped, err] = std::from_chars(text.data(), end, number, 10);
  if (err != std::errc() || stopped != end) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::int64_t> Dict::findInteger(std::string_view key) const noexcept {
  const Value* v = find(key);
  if (v == nullptr) return std::nullopt;
  if (v->isInt32()) return v->asInt32();
  if (v->isString()) return decimalInteger(v->asString());
  return std::nullopt;
}

}  // namespace p4

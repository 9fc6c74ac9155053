// SPDX-License-Identifier: MIT
// Dict::findInteger: the number of an int32, or of a decimal string as
// `p4 -G` writes its counts, sizes, revisions and times.
#include <depotdump/value.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/decimal_integer.h"

namespace p4 {

std::optional<std::int64_t> Dict::findInteger(std::string_view key) const noexcept {
  const Value* v = find(key);
  if (v == nullptr) return std::nullopt;
  if (v->isInt32()) return v->asInt32();
  if (v->isString()) return detail::decimalInteger(v->asString());
  return std::nullopt;
}

}  // namespace p4

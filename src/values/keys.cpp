// SPDX-License-Identifier: MIT
// Dict keys: equality and the linear search of small Dicts.
#include "keys.h"

namespace p4::detail {

bool keysEqual(const Value& a, const Value& b) noexcept {
  std::uint8_t ta = ValueAccess::tag(a), tb = ValueAccess::tag(b);
  if (isEqualByBytes(ta)) return std::memcmp(ValueAccess::raw(a), ValueAccess::raw(b), 16) == 0;
  if (a.isString()) return b.isString() && tb != kTagInlineString && a.asString() == b.asString();
  if (ta == kTagFloat64) return tb == kTagFloat64 && a.asFloat64() == b.asFloat64();
  return false;
}

std::size_t findLinear(const DictEntry* entries, std::size_t n, const Value& key) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    if (keysEqual(entries[i].key, key)) return i;
  return kNotFound;
}

}  // namespace p4::detail

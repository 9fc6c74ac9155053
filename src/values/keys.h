// SPDX-License-Identifier: MIT
// Dict keys (internal): when two keys are equal, which keys can be found,
// and the two 64-bit words by which most keys are compared and hashed.
#ifndef DEPOTDUMP_KEYS_H
#define DEPOTDUMP_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value_access.h"

namespace p4::detail {

// Inline strings, ints and none are equal exactly when their 16 bytes are
// (a string that fits inline is always inline, its padding zeroed): those
// bytes are what key equality compares and what is hashed.
inline bool isEqualByBytes(std::uint8_t tag) noexcept {
  return tag == kTagInlineString || tag == kTagInt32 || tag == kTagNone;
}

// The 16 bytes of a Value as two little-endian words, bytes 0..7 and 8..15.
struct KeyWords {
  std::uint64_t lo, hi;
};
inline KeyWords keyWords(const Value& v) noexcept {
  KeyWords w;
  std::memcpy(&w.lo, ValueAccess::raw(v), 8);
  std::memcpy(&w.hi, ValueAccess::raw(v) + 8, 8);
  return w;
}
inline bool sameWords(const KeyWords& a, const KeyWords& b) noexcept {
  return ((a.lo ^ b.lo) | (a.hi ^ b.hi)) == 0;
}

// Key equality, as Dict defines it.
bool keysEqual(const Value& a, const Value& b) noexcept;
// Keys that equal no key (NaN, List, Dict) are never looked up.
inline bool isFindableKey(const Value& key) noexcept {
  switch (ValueAccess::tag(key)) {
    case kTagFloat64: {
      double d;
      std::memcpy(&d, ValueAccess::raw(key), sizeof d);
      return d == d;  // not NaN
    }
    case kTagList:
    case kTagDict:
      return false;
    default:
      return true;
  }
}

// The position a search returns when no entry has the key.
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
// Linear search over the first n entries.
std::size_t findLinear(const DictEntry* entries, std::size_t n, const Value& key) noexcept;

// Moves entry `later` over entry `earlier`, whose key is equal: the later key
// and value win, at the earlier place. The bytes left at `later` are the
// caller's to forget or reuse; they are not destroyed.
inline void replaceEntry(DictEntry* entries, std::size_t earlier, std::size_t later) noexcept {
  entries[earlier].key.~Value();
  entries[earlier].value.~Value();
  std::memcpy(static_cast<void*>(&entries[earlier]), &entries[later], sizeof(DictEntry));
}

}  // namespace p4::detail

#endif  // DEPOTDUMP_KEYS_H

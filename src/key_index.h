// Key equality, key hashing and the hash index of large Dicts (internal).
#ifndef DEPOTDUMP_KEY_INDEX_H
#define DEPOTDUMP_KEY_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value_layout.h"

namespace p4::detail {

// Dicts above this many entries keep a hash index of entry positions.
inline constexpr std::size_t kLinearLookupMax = 16;

// Key equality and hashing, as Dict defines them.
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
std::uint64_t hashKeySlow(const Value& key) noexcept;
inline std::uint64_t hashKey(const Value& key) noexcept {
  std::uint8_t tag = ValueAccess::tag(key);
  // Inline strings, ints and none are equal exactly when their 16 bytes are.
  if (tag != kTagInlineString && tag != kTagInt32 && tag != kTagNone) return hashKeySlow(key);
  std::uint64_t lo, hi;
  std::memcpy(&lo, ValueAccess::raw(key), 8);
  std::memcpy(&hi, ValueAccess::raw(key) + 8, 8);
  std::uint64_t h = (lo ^ 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ hi ^ (h >> 31)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 29);
}

// The hash index of a Dict: index[0] holds the mask, index[1 + i] slot i.
// A slot is 0 when empty, else the low 32 bits of the key's hash in its high
// half and the entry position + 1 in its low half: probes compare hashes
// before touching an entry, and growing never rehashes a key.
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
std::uint64_t* buildIndex(const DictEntry* entries, std::size_t n);
std::size_t findInIndex(const std::uint64_t* index, const DictEntry* entries, const Value& key,
                        std::uint64_t hash) noexcept;
// Adds entry `pos`, whose key has `hash`, growing the index as needed.
void addToIndex(std::uint64_t*& index, std::size_t pos, std::uint64_t hash);
// The position of the entry whose key equals `key`; when there is none,
// enters `key` as entry `pos` and returns kNotFound.
std::size_t findOrAdd(std::uint64_t*& index, const DictEntry* entries, const Value& key,
                      std::uint64_t hash, std::size_t pos);
// Linear search over the first n entries.
std::size_t findLinear(const DictEntry* entries, std::size_t n, const Value& key) noexcept;

}  // namespace p4::detail

#endif  // DEPOTDUMP_KEY_INDEX_H

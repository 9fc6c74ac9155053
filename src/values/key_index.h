// SPDX-License-Identifier: MIT
// Key equality, key hashing and the hash index of large Dicts (internal).
#ifndef DEPOTDUMP_KEY_INDEX_H
#define DEPOTDUMP_KEY_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "value_access.h"

namespace p4::detail {

// Dicts above this many entries keep a hash index of entry positions.
inline constexpr std::size_t kLinearLookupMax = 16;
// Whether a Dict of `entries` entries has an index. Keys that are never
// looked up count too: a record of a few findable keys among many NaN keys
// would otherwise scan every entry on each lookup.
inline bool needsIndex(std::size_t entries) noexcept { return entries > kLinearLookupMax; }

// Inline strings, ints and none are equal exactly when their 16 bytes are
// (a string that fits inline is always inline, its padding zeroed): those
// bytes are what key equality compares and what is hashed.
inline bool isEqualByBytes(std::uint8_t tag) noexcept {
  return tag == kTagInlineString || tag == kTagInt32 || tag == kTagNone;
}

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
// The key hash of the Dict index is SipHash-1-3 under a key drawn at random
// once per process: records come from a server someone else runs, and keys
// built to collide under a hash an outsider can compute would make every
// probe chain as long as the record. The hash never shows in any output
// (iteration follows insertion order), so the key cannot be learned from it.
struct SipKey {
  std::uint64_t k0, k1;
};
// The process's hash key: drawn from the kernel's random source on first use
// and never changed afterwards.
const SipKey& processHashKey() noexcept;

inline std::uint64_t rotl(std::uint64_t x, int s) noexcept { return (x << s) | (x >> (64 - s)); }

class SipHash13 {
 public:
  explicit SipHash13(const SipKey& key) noexcept
      : v0_(key.k0 ^ 0x736f6d6570736575ULL),
        v1_(key.k1 ^ 0x646f72616e646f6dULL),
        v2_(key.k0 ^ 0x6c7967656e657261ULL),
        v3_(key.k1 ^ 0x7465646279746573ULL) {}
  void absorb(std::uint64_t m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  // The last word holds the total length in its top byte and the tail bytes below.
  std::uint64_t finish(std::uint64_t lastWord) noexcept {
    absorb(lastWord);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() noexcept {
    v0_ += v1_;
    v1_ = rotl(v1_, 13) ^ v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17) ^ v2_;
    v2_ = rotl(v2_, 32);
  }
  std::uint64_t v0_, v1_, v2_, v3_;
};

std::uint64_t hashKeySlow(const Value& key) noexcept;
// `hashKey` under a process key the caller has fetched already.
inline std::uint64_t hashKey(const Value& key, const SipKey& processKey) noexcept {
  if (!isEqualByBytes(ValueAccess::tag(key))) return hashKeySlow(key);
  std::uint64_t lo, hi;
  std::memcpy(&lo, ValueAccess::raw(key), 8);
  std::memcpy(&hi, ValueAccess::raw(key) + 8, 8);
  SipHash13 h(processKey);
  h.absorb(lo);
  h.absorb(hi);
  return h.finish(std::uint64_t{16} << 56);
}
inline std::uint64_t hashKey(const Value& key) noexcept { return hashKey(key, processHashKey()); }

// Small Dicts (up to kLinearLookupMax + 1 entries) keep one bit per key seen,
// picked by this cheap unkeyed hash: at most that many keys are ever compared
// linearly, so colliding bits cost little, and the common small record needs
// no keyed hash at all.
inline unsigned smallDictKeyBit(const Value& key) noexcept {
  if (!isEqualByBytes(ValueAccess::tag(key))) return static_cast<unsigned>(hashKeySlow(key) >> 58);
  std::uint64_t lo, hi;
  std::memcpy(&lo, ValueAccess::raw(key), 8);
  std::memcpy(&hi, ValueAccess::raw(key) + 8, 8);
  std::uint64_t h = (lo ^ 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ hi ^ (h >> 31)) * 0x94d049bb133111ebULL;
  return static_cast<unsigned>((h ^ (h >> 29)) >> 58);
}

// The hash index of a Dict: index[0] holds the mask, index[1 + i] slot i.
// A slot is 0 when empty, else the low 32 bits of the key's hash in its high
// half and the entry position + 1 in its low half: probes compare hashes
// before touching an entry, and growing never rehashes a key.
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
std::uint64_t* buildIndex(const DictEntry* entries, std::size_t n);
// The index of n entries that may repeat keys, as a decoded Dict's do before
// it closes: each repeated key is folded into the entry it repeats (the later
// key and value replace the earlier ones there), the entries left are moved
// together in their order, and `n` becomes their number. Everything it
// allocates is allocated first: when it throws, the entries are unchanged.
std::uint64_t* buildIndexFolding(DictEntry* entries, std::size_t& n);
std::size_t findInIndex(const std::uint64_t* index, const DictEntry* entries, const Value& key,
                        std::uint64_t hash) noexcept;
// Grows the index so that entries up to position n - 1 can be added without
// allocating.
void reserveIndex(std::uint64_t*& index, std::size_t n);
// Adds entry `pos`, whose key has `hash`, growing the index as needed.
void addToIndex(std::uint64_t*& index, std::size_t pos, std::uint64_t hash);
// Linear search over the first n entries.
std::size_t findLinear(const DictEntry* entries, std::size_t n, const Value& key) noexcept;

}  // namespace p4::detail

#endif  // DEPOTDUMP_KEY_INDEX_H

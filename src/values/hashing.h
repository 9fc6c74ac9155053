// SPDX-License-Identifier: MIT
// Key hashing (internal): SipHash-1-3 under the process's random key, for
// one key or four side by side, and the cheap bit hash of small Dicts.
#ifndef DEPOTDUMP_HASHING_H
#define DEPOTDUMP_HASHING_H

#include <cstdint>

#include "keys.h"

namespace p4::detail {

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

// Four 64-bit lanes: four keys hashed at once share vector instructions.
// Vectors are passed by reference only: by value their ABI would depend on
// the instruction set a function is compiled for.
using Lanes = std::uint64_t __attribute__((vector_size(32)));

template <int Shift, class Word>
[[gnu::always_inline]] inline void rotateLeft(Word& x) noexcept {
  x = (x << Shift) | (x >> (64 - Shift));
}

// SipHash-1-3 over 64-bit words; `Word` is std::uint64_t for one hash or
// Lanes for four independent ones.
template <class Word>
class SipHash13 {
 public:
  [[gnu::always_inline]] explicit SipHash13(const SipKey& key) noexcept {
    const Word k0 = Word{} + key.k0, k1 = Word{} + key.k1;
    v0_ = k0 ^ 0x736f6d6570736575ULL;
    v1_ = k1 ^ 0x646f72616e646f6dULL;
    v2_ = k0 ^ 0x6c7967656e657261ULL;
    v3_ = k1 ^ 0x7465646279746573ULL;
  }
  [[gnu::always_inline]] void absorb(const Word& m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  // Absorbs the last word, which holds the total length in its top byte and
  // the tail bytes below, and stores the hash in `out`.
  [[gnu::always_inline]] void finish(const Word& lastWord, Word& out) noexcept {
    absorb(lastWord);
    v2_ ^= 0xff;
    round();
    round();
    round();
    out = v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  [[gnu::always_inline]] void round() noexcept {
    v0_ += v1_;
    rotateLeft<13>(v1_);
    v1_ ^= v0_;
    rotateLeft<32>(v0_);
    v2_ += v3_;
    rotateLeft<16>(v3_);
    v3_ ^= v2_;
    v0_ += v3_;
    rotateLeft<21>(v3_);
    v3_ ^= v0_;
    v2_ += v1_;
    rotateLeft<17>(v1_);
    v1_ ^= v2_;
    rotateLeft<32>(v2_);
  }
  Word v0_, v1_, v2_, v3_;
};

// The last word of a 16-byte message: its length, no tail.
inline constexpr std::uint64_t kSixteenBytesLast = std::uint64_t{16} << 56;

// The hash of a key not compared by its bytes (a float or a long string).
std::uint64_t hashKeySlow(const Value& key) noexcept;
// The key hash under a process key the caller has fetched already.
inline std::uint64_t hashKey(const Value& key, const SipKey& processKey) noexcept {
  if (!isEqualByBytes(ValueAccess::tag(key))) return hashKeySlow(key);
  KeyWords w = keyWords(key);
  SipHash13<std::uint64_t> h(processKey);
  h.absorb(w.lo);
  h.absorb(w.hi);
  std::uint64_t out;
  h.finish(kSixteenBytesLast, out);
  return out;
}
inline std::uint64_t hashKey(const Value& key) noexcept { return hashKey(key, processHashKey()); }

// hashKey of the keys of four consecutive entries, all compared by their bytes.
[[gnu::always_inline]] inline void hashFourByBytes(const DictEntry* e, const SipKey& processKey,
                                                   std::uint64_t out[4]) noexcept {
  Lanes lo, hi;
  for (int j = 0; j < 4; ++j) {
    KeyWords w = keyWords(e[j].key);
    lo[j] = w.lo;
    hi[j] = w.hi;
  }
  SipHash13<Lanes> h(processKey);
  h.absorb(lo);
  h.absorb(hi);
  const Lanes last = Lanes{} + kSixteenBytesLast;
  Lanes hashes;
  h.finish(last, hashes);
  for (int j = 0; j < 4; ++j) out[j] = hashes[j];
}

// Small Dicts (up to kLinearLookupMax + 1 entries) keep one bit per key seen,
// picked by this cheap unkeyed hash: at most that many keys are ever compared
// linearly, so colliding bits cost little, and the common small record needs
// no keyed hash at all.
inline unsigned smallDictKeyBit(const Value& key) noexcept {
  if (!isEqualByBytes(ValueAccess::tag(key))) return static_cast<unsigned>(hashKeySlow(key) >> 58);
  KeyWords w = keyWords(key);
  // One multiply: the top bits of the product depend on every byte of `lo`
  // and, rotated into its low half, of `hi`.
  rotateLeft<32>(w.hi);
  return static_cast<unsigned>(((w.lo ^ w.hi) * 0x9e3779b97f4a7c15ULL) >> 58);
}

}  // namespace p4::detail

#endif  // DEPOTDUMP_HASHING_H

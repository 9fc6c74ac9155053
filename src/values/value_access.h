// SPDX-License-Identifier: MIT
// value_access.h: raw access to the bytes of a Value (internal), shared by
// the containers, the decoder and the encoder. The parts of the layout that
// inline accessors need are public, in <depotdump/detail/value_layout.h>;
// this header adds what only the library may do with them.
//
// A Value is 16 bytes with its tag in the last byte. Strings of up to 14
// bytes live inline. Longer strings are either owned (their own allocation)
// or borrowed: their bytes sit in the pool of the List or Dict block that
// holds the Value, so a decoded record costs one allocation instead of one
// per long string.
//
// Invariants the fast paths rely on (checked by assert in Debug builds):
//  - an owned or borrowed string is longer than kInlineMax: a string that
//    fits inline is always inline, so its length alone tells where its bytes
//    are, and inline strings compare and hash as 16 plain bytes;
//  - a borrowed string exists only inside a block (and, while a container
//    is decoded, on the decoder's scratch stack, pointing into the input
//    buffer; and as the key of one lookup by text, text_lookup.cpp's TextKey,
//    which is only read and never copied or moved). Copying it makes an
//    owned string, and every mutable access to a slot (ownBytes) makes it
//    owned first, so a move never meets one and never needs to allocate.
//
// Relocation: Values are moved between places with memcpy, the old bytes
// then forgotten rather than destroyed (a growing block, the decoder's
// scratch stack sealed into a block, an entry moved over a repeated key).
// That is sound because a Value is plain bytes that nothing points back at:
// it holds no pointer to itself or to its own place, inline strings are in
// those bytes, and what an owned string or a container points at is an
// allocation that does not know where its owner sits. The one pointer that
// depends on a place is a borrowed string's, into the pool of the block that
// holds it; wherever Values move to another block, the pool moves with them
// and borrowed strings are re-pointed (shiftBorrowed, the decoder's seal).
#ifndef DEPOTDUMP_VALUE_ACCESS_H
#define DEPOTDUMP_VALUE_ACCESS_H

#include <depotdump/detail/value_layout.h>
#include <depotdump/value.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace p4::detail {

static_assert(std::endian::native == std::endian::little,
              "the Value layout assumes a little-endian target");

// Raw access to a Value's bytes for the decoder and the containers.
struct ValueAccess {
  static std::uint8_t tag(const Value& v) noexcept { return v.raw_[kTagByte]; }
  // The length of an inline string.
  static std::size_t inlineLength(const Value& v) noexcept { return v.raw_[kInlineLengthByte]; }
  // The high 8 bytes of an inline string of n bytes whose bytes 8..13 are
  // `bytes` (the rest zero): the decoder writes a short string as two words.
  static constexpr std::uint64_t inlineHighWord(std::uint64_t bytes, std::size_t n) noexcept {
    return bytes | (std::uint64_t{n} << (8 * (kInlineLengthByte - 8))) |
           (std::uint64_t{kTagInlineString} << (8 * (kTagByte - 8)));
  }
  static unsigned char* raw(Value& v) noexcept { return v.raw_; }
  static const unsigned char* raw(const Value& v) noexcept { return v.raw_; }
  static Block* block(const Value& v) noexcept {
    Block* b;
    std::memcpy(&b, v.raw_, sizeof b);
    return b;
  }
  static Block*& block(List& l) noexcept { return l.block_; }
  static Block*& block(Dict& d) noexcept { return d.block_; }
  static const char* heapPointer(const Value& v) noexcept {
    const char* p;
    std::memcpy(&p, v.raw_, sizeof p);
    return p;
  }
  static std::size_t heapLength(const Value& v) noexcept {
    std::uint64_t word;
    std::memcpy(&word, v.raw_ + 8, sizeof word);
    return word & kLength56;
  }
  // Stores a pointer-and-length string with the given tag.
  static void setHeapString(Value& v, const char* p, std::size_t n, std::uint8_t tag) noexcept {
    std::memcpy(v.raw_, &p, sizeof p);
    std::uint64_t word = (std::uint64_t{n} & kLength56) | (std::uint64_t{tag} << 56);
    std::memcpy(v.raw_ + 8, &word, sizeof word);
  }
  static void setInlineString(Value& v, const char* p, std::size_t n) noexcept {
    std::memset(v.raw_, 0, 16);
    if (n != 0) std::memcpy(v.raw_, p, n);
    v.raw_[kInlineLengthByte] = static_cast<unsigned char>(n);
    v.raw_[kTagByte] = kTagInlineString;
  }
  template <class T>
  static void setScalar(Value& v, T x, std::uint8_t tag) noexcept {
    std::memset(v.raw_, 0, 16);
    std::memcpy(v.raw_, &x, sizeof x);
    v.raw_[kTagByte] = tag;
  }
  static void setNone(Value& v) noexcept { std::memset(v.raw_, 0, 16); }
  // Marks bytes whose Value was moved elsewhere with `tag`, without
  // destroying anything.
  static void setTagOnly(Value& v, std::uint8_t tag) noexcept { v.raw_[kTagByte] = tag; }
  static void setBlock(Value& v, Block* b, std::uint8_t tag) noexcept {
    std::memset(v.raw_, 0, 16);
    std::memcpy(v.raw_, &b, sizeof b);
    v.raw_[kTagByte] = tag;
  }
  // Hands a block to a Value without touching reference counts or copies.
  static Value fromBlock(Block* b, bool isDict) noexcept {
    Value v;
    if (b != nullptr)
      setBlock(v, b, isDict ? kTagDict : kTagList);
    else
      v.raw_[kTagByte] = isDict ? kTagDict : kTagList;
    return v;
  }
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_VALUE_ACCESS_H

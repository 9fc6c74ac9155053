// SPDX-License-Identifier: MIT
// detail/value_layout.h: the parts of the Value layout that the inline
// accessors of value.h and marshal.h read. Not part of the interface:
// nothing here is to be used directly, and any of it may change.
//
// The library's own access to a Value's bytes, with the layout's invariants,
// is in its sources (src/values/value_access.h).
#ifndef DEPOTDUMP_DETAIL_VALUE_LAYOUT_H
#define DEPOTDUMP_DETAIL_VALUE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace p4::detail {

// The tag in byte 15 of a Value. Strings of up to 14 bytes are inline;
// longer ones are owned (an allocation of their own) or borrowed (their
// bytes in the pool of the List or Dict block that holds the Value).
inline constexpr std::uint8_t kTagNone = 0;
inline constexpr std::uint8_t kTagInt32 = 1;
inline constexpr std::uint8_t kTagFloat64 = 2;
inline constexpr std::uint8_t kTagInlineString = 3;
inline constexpr std::uint8_t kTagOwnedString = 4;
inline constexpr std::uint8_t kTagBorrowedString = 5;
inline constexpr std::uint8_t kTagList = 6;
inline constexpr std::uint8_t kTagDict = 7;
inline constexpr std::size_t kInlineMax = 14;
// Where the tag and an inline string's length sit among a Value's 16 bytes.
inline constexpr std::size_t kTagByte = 15;
inline constexpr std::size_t kInlineLengthByte = 14;
inline constexpr std::uint64_t kLength56 = (std::uint64_t{1} << 56) - 1;

// A List or Dict: this header, `cap` slots (Values, or DictEntries for a
// Dict), then the pool bytes of its borrowed strings.
struct Block {
  std::uint32_t size;
  std::uint32_t cap;
  std::uint64_t poolSize;
  // Dicts: the hash index, or nullptr. While a tree of blocks is destroyed
  // it links the blocks still to be freed instead.
  std::uint64_t* index;
};
static_assert(sizeof(Block) == 24);

template <class Slot>
inline Slot* slots(Block* b) noexcept {
  return std::launder(reinterpret_cast<Slot*>(reinterpret_cast<char*>(b) + sizeof(Block)));
}
template <class Slot>
inline const Slot* slots(const Block* b) noexcept {
  return slots<Slot>(const_cast<Block*>(b));
}

// Where the decoder places the records of one input buffer: in the buffer's
// consumed storage, `carved` bytes of it so far, and, for a large buffer,
// in `chunk`, of which `chunkUsed` bytes are given out.
struct RecordPlacement {
  std::size_t carved = 0;
  void* chunk = nullptr;
  std::size_t chunkUsed = 0;
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_DETAIL_VALUE_LAYOUT_H

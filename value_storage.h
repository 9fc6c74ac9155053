// Internal representation of Values, shared by values.cpp and decoder.cpp.
//
// A Value is 16 bytes with its tag in the last byte. Strings of up to 14
// bytes live inline. Longer strings are either owned (their own allocation)
// or borrowed: their bytes sit in the pool of the List or Dict block that
// holds the Value, so a decoded record costs one allocation instead of one
// per long string. A borrowed string only ever exists inside a block; copying
// or moving it out of the block makes an owned string.
//
// A List or Dict is one Block: a header, `cap` slots (Values, or DictEntries
// for a Dict), then the pool bytes. Dicts above kLinearLookupMax entries also
// keep a hash index of entry positions.
#ifndef DEPOTDUMP_VALUE_STORAGE_H
#define DEPOTDUMP_VALUE_STORAGE_H

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "p4.h"

namespace p4::detail {

static_assert(std::endian::native == std::endian::little,
              "the Value layout assumes a little-endian target");

enum Tag : std::uint8_t {
  kTagNone = 0,
  kTagInt32,
  kTagFloat64,
  kTagInlineString,
  kTagOwnedString,
  kTagBorrowedString,
  kTagList,
  kTagDict,
};

inline constexpr std::size_t kInlineMax = 14;
inline constexpr std::size_t kLinearLookupMax = 16;
inline constexpr std::uint64_t kLength56 = (std::uint64_t{1} << 56) - 1;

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
template <class Slot>
inline char* pool(Block* b) noexcept {
  return reinterpret_cast<char*>(b) + sizeof(Block) + std::size_t{b->cap} * sizeof(Slot);
}

// Allocates a block with room for `cap` slots and `poolSize` pool bytes;
// size starts at 0 and index at nullptr.
Block* allocateBlock(std::size_t slotSize, std::size_t cap, std::size_t poolSize);
inline std::size_t blockBytes(std::size_t slotSize, std::size_t cap, std::size_t poolSize) {
  return sizeof(Block) + slotSize * cap + poolSize;
}

// The records decoded from a large buffer are carved from shared 2 MiB
// chunks: no allocator call and no allocator overhead per record. A chunk
// counts the blocks carved from it (plus one while a buffer still carves
// from it) and is freed with the last of them. Such blocks carry
// kChunkedFlag in poolSize, with their offset in the chunk (in units of 8
// bytes) in bits 32 to 62 and their pool size below.
inline constexpr std::uint64_t kChunkedFlag = std::uint64_t{1} << 63;
// Just under 2 MiB, so that the allocator maps exactly 2 MiB for a chunk.
inline constexpr std::size_t kChunkBytes = (std::size_t{2} << 20) - 4096;
// Larger blocks, and the records of smaller buffers, use the allocator.
inline constexpr std::size_t kChunkedBlockMax = std::size_t{64} << 10;
static_assert(kChunkedBlockMax < (std::size_t{1} << 32), "a chunked pool size fits 32 bits");
inline constexpr std::size_t kChunkingBufferMin = std::size_t{1} << 20;

inline std::size_t poolBytes(const Block* b) noexcept {
  if ((b->poolSize & kChunkedFlag) != 0) return static_cast<std::uint32_t>(b->poolSize);
  return static_cast<std::size_t>(b->poolSize);
}

// Where a buffer carves blocks: its current chunk and the bytes used of it.
struct ChunkCursor {
  void*& chunk;
  std::size_t& used;
};
// A block of `bytes` from the cursor's chunk, its header filled in for
// `cap` slots and `poolSize` pool bytes; nullptr when the chunk has no room.
Block* carveBlock(ChunkCursor cursor, std::size_t bytes, std::size_t cap,
                  std::size_t poolSize) noexcept;
// Gives up the cursor's chunk and starts a fresh one.
void startChunk(ChunkCursor cursor);
// Drops one reference to a chunk.
void releaseChunk(void* chunk) noexcept;

// An input buffer's storage is a chunk too, of any size, its bytes after the
// chunk header: records are carved from its consumed part, below the start
// of the value being decoded. This touches no fresh memory for them.
inline constexpr std::size_t kChunkHeaderBytes = 64;
struct StorageCarver {
  char* data;           // the buffer's bytes, or nullptr
  std::size_t& carved;  // bytes of them given to records so far
  std::size_t limit;    // where the value being decoded starts
};
// A block of `bytes` from the consumed storage, header filled in as by
// carveBlock; nullptr when there is no room.
Block* carveFromStorage(StorageCarver carver, std::size_t bytes, std::size_t cap,
                        std::size_t poolSize) noexcept;
// Frees a block's own storage (not what its slots hold).
void releaseBlock(Block* b) noexcept;

// Frees a List (isDict false) or Dict block and everything it holds, without
// recursion, so that deeply nested values cannot overflow the stack.
void destroyTree(Block* root, bool isDict) noexcept;

// Raw access to a Value's bytes for the decoder and the containers.
struct ValueAccess {
  static std::uint8_t tag(const Value& v) noexcept { return v.raw_[15]; }
  static unsigned char* raw(Value& v) noexcept { return v.raw_; }
  static const unsigned char* raw(const Value& v) noexcept { return v.raw_; }
  static Block* block(const Value& v) noexcept {
    Block* b;
    std::memcpy(&b, v.raw_, sizeof b);
    return b;
  }
  static Block*& block(List& l) noexcept { return l.block_; }
  static Block*& block(Dict& d) noexcept { return d.block_; }
  static Block* block(const List& l) noexcept { return l.block_; }
  static Block* block(const Dict& d) noexcept { return d.block_; }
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
    v.raw_[14] = static_cast<unsigned char>(n);
    v.raw_[15] = kTagInlineString;
  }
  template <class T>
  static void setScalar(Value& v, T x, std::uint8_t tag) noexcept {
    std::memset(v.raw_, 0, 16);
    std::memcpy(v.raw_, &x, sizeof x);
    v.raw_[15] = tag;
  }
  static void setNone(Value& v) noexcept { std::memset(v.raw_, 0, 16); }
  static void setBlock(Value& v, Block* b, std::uint8_t tag) noexcept {
    std::memset(v.raw_, 0, 16);
    std::memcpy(v.raw_, &b, sizeof b);
    v.raw_[15] = tag;
  }
  // Hands a block to a Value without touching reference counts or copies.
  static Value fromBlock(Block* b, bool isDict) noexcept {
    Value v;
    if (b != nullptr) setBlock(v, b, isDict ? kTagDict : kTagList);
    else v.raw_[15] = isDict ? kTagDict : kTagList;
    return v;
  }
};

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

#endif  // DEPOTDUMP_VALUE_STORAGE_H

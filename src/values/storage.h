// SPDX-License-Identifier: MIT
// Where the blocks of Lists and Dicts live (internal).
//
// A List or Dict is one Block (declared in depotdump/detail/value_layout.h,
// where the inline accessors read it): a header, `cap` slots, then the pool
// bytes in which borrowed strings live. A block comes from the allocator,
// from a shared chunk (kChunkBytes), or from the consumed storage of the
// input buffer it was decoded from.
#ifndef DEPOTDUMP_STORAGE_H
#define DEPOTDUMP_STORAGE_H

#include <depotdump/detail/value_layout.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace p4::detail {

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

// The records decoded from a large buffer are carved from shared chunks of
// kChunkBytes: no allocator call and no allocator overhead per record. A chunk
// counts the blocks carved from it (plus one while a buffer still carves
// from it) and is freed with the last of them. Such blocks carry
// kChunkedFlag in poolSize, with their offset in the chunk (in units of 8
// bytes) in bits 32 to 62 and their pool size below.
inline constexpr std::uint64_t kChunkedFlag = std::uint64_t{1} << 63;
// The size of a chunk: 2 MiB less a page, so that the allocator maps
// exactly 2 MiB for it.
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
// Allocates a chunk of `bytes`, its header included, holding one reference.
void* newChunk(std::size_t bytes);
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

// The counted header at the start of a chunk and of an input buffer's storage.
struct ChunkHeader {
  std::atomic<std::size_t> refs;
  // A chunk of records after a buffer's first: its pages are backed ahead,
  // a window of kBackedWindowBytes at a time.
  bool backedAhead = false;
};
static_assert(sizeof(ChunkHeader) <= kChunkHeaderBytes);
// A chunk backed ahead gets its pages a window at a time, as the records
// reach each window: a stream that ends early leaves at most one window
// backed and unused.
inline constexpr std::size_t kBackedWindowBytes = std::size_t{512} << 10;
static_assert(kChunkedBlockMax <= kBackedWindowBytes,
              "a block reaches into one window more at most");

}  // namespace p4::detail

#endif  // DEPOTDUMP_STORAGE_H

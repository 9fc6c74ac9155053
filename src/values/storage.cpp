// SPDX-License-Identifier: MIT
// Block storage: blocks from the allocator, shared chunks, and blocks carved
// from an input buffer's consumed storage.
#include "storage.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "prefault.h"

namespace p4::detail {

// Slots and pool bytes are left uninitialized, so the caller must fill slots before raising size.
Block* allocateBlock(std::size_t slotSize, std::size_t cap, std::size_t poolSize) {
  void* memory = std::malloc(blockBytes(slotSize, cap, poolSize));
  if (memory == nullptr) throw std::bad_alloc();
  Block* b = static_cast<Block*>(memory);
  b->size = 0;
  b->cap = static_cast<std::uint32_t>(cap);
  b->poolSize = poolSize;
  b->index = nullptr;
  return b;
}

namespace {
ChunkHeader* headerOf(void* chunk) noexcept { return static_cast<ChunkHeader*>(chunk); }

// Fills in the header of a block carved `offset` bytes into its chunk.
Block* carveAt(void* chunk, std::size_t offset, std::size_t cap, std::size_t poolSize) noexcept {
  auto* b = reinterpret_cast<Block*>(static_cast<char*>(chunk) + offset);
  b->size = 0;
  b->cap = static_cast<std::uint32_t>(cap);
  // Offset 64 with a 100-byte pool stores 8 in bits 32 to 62 and 100 below; chunkOf turns the 8
  // back into 64.
  b->poolSize = kChunkedFlag | (std::uint64_t{offset / 8} << 32) | poolSize;
  b->index = nullptr;
  // Relaxed order is enough because the carving buffer still holds its own reference, so the count
  // cannot reach zero meanwhile.
  headerOf(chunk)->refs.fetch_add(1, std::memory_order_relaxed);
  return b;
}

// Block offsets are kept in 31 bits of 8-byte units.
constexpr std::size_t kCarveOffsetMax = (std::size_t{1} << 31) * 8;

char* chunkOf(const Block* b) noexcept {
  std::size_t offset = static_cast<std::size_t>((b->poolSize & ~kChunkedFlag) >> 32) * 8;
  return const_cast<char*>(reinterpret_cast<const char*>(b)) - offset;
}
}  // namespace

void releaseChunk(void* chunk) noexcept {
  auto* header = static_cast<ChunkHeader*>(chunk);
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  if (header->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    header->~ChunkHeader();
    std::free(chunk);
  }
}

void* newChunk(std::size_t bytes) {
  void* chunk = std::malloc(bytes);
  if (chunk == nullptr) throw std::bad_alloc();
  new (chunk) ChunkHeader{1};
  return chunk;
}

namespace {
// Backs the window of a chunk that starts `at` bytes into it.
void backWindow(void* chunk, std::size_t at) noexcept {
  prefaultForWriting(static_cast<char*>(chunk) + at,
                     std::min(kBackedWindowBytes, kChunkBytes - at));
}
}  // namespace

void startChunk(ChunkCursor cursor) {
  void* chunk = newChunk(kChunkBytes);
  // A second chunk means a stream of many records, which will go on into
  // this one: its pages are backed ahead of the records, which takes less
  // of the kernel's time than a fault per page. A short run's only chunk is
  // left to fault in page by page, as it touches a page or two of it.
  if (cursor.chunk != nullptr) {
    headerOf(chunk)->backedAhead = true;
    backWindow(chunk, 0);
    releaseChunk(cursor.chunk);
  }
  cursor.chunk = chunk;
  cursor.used = kChunkHeaderBytes;
}

Block* carveBlock(ChunkCursor cursor, std::size_t bytes, std::size_t cap,
                  std::size_t poolSize) noexcept {
  if (cursor.chunk == nullptr) return nullptr;
  bytes = (bytes + 7) & ~std::size_t{7};
  if (kChunkBytes - cursor.used < bytes) return nullptr;
  Block* b = carveAt(cursor.chunk, cursor.used, cap, poolSize);
  // A block is smaller than a window, so it reaches into one more at most.
  const std::size_t window = (cursor.used + bytes) / kBackedWindowBytes;
  if (window != cursor.used / kBackedWindowBytes && headerOf(cursor.chunk)->backedAhead)
    backWindow(cursor.chunk, window * kBackedWindowBytes);
  cursor.used += bytes;
  return b;
}

Block* carveFromStorage(StorageCarver carver, std::size_t bytes, std::size_t cap,
                        std::size_t poolSize) noexcept {
  if (carver.data == nullptr) return nullptr;
  std::size_t at = (carver.carved + 7) & ~std::size_t{7};
  // The first test keeps limit - at from wrapping below zero once alignment has passed the limit.
  if (at > carver.limit || carver.limit - at < bytes) return nullptr;
  std::size_t offset = kChunkHeaderBytes + at;
  // From here on the offset in units would spill into the flag bit.
  if (offset >= kCarveOffsetMax) return nullptr;
  Block* b = carveAt(carver.data - kChunkHeaderBytes, offset, cap, poolSize);
  carver.carved = at + bytes;
  return b;
}

void releaseBlock(Block* b) noexcept {
  if ((b->poolSize & kChunkedFlag) != 0)
    releaseChunk(chunkOf(b));
  else
    std::free(b);
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// buffer_access.h: how an InputBuffer is read (internal): the rule every
// read follows, and the decoder's access to the buffer's storage.
#ifndef DEPOTDUMP_BUFFER_ACCESS_H
#define DEPOTDUMP_BUFFER_ACCESS_H

#include <depotdump/marshal.h>

#include <cstddef>
#include <string_view>

#include "values/storage.h"

namespace p4::detail {

// A buffer's read position, as a plain copy that hot loops keep in
// registers. Every read follows one rule: a read that finds no unread byte
// empties the buffer (size and cursor become 0; the bytes stay in storage,
// so strings decoded earlier still point at valid bytes).
struct ReadCursor {
  const char* data;
  std::size_t size;
  std::size_t pos;

  std::size_t left() const noexcept { return size - pos; }

  // One read of up to n bytes: what is left when that is fewer.
  std::string_view take(std::size_t n) noexcept {
    if (pos == size) {
      size = pos = 0;
      return {};
    }
    std::size_t count = n < left() ? n : left();
    std::string_view bytes(data + pos, count);
    pos += count;
    return bytes;
  }

  // Reads until n bytes are taken: a read that comes up short is followed
  // by one that finds the buffer exhausted. Returns the bytes taken.
  std::string_view takeFull(std::size_t n) noexcept {
    if (n == 0) return {};
    std::string_view bytes = take(n);
    if (bytes.size() < n) (void)take(n - bytes.size());
    return bytes;
  }
};

// Where the records decoded from a buffer may be placed besides the
// allocator: the consumed storage below the value being decoded, and, for
// a large buffer, shared chunks.
struct SharedPlacement {
  StorageCarver storage;
  ChunkCursor chunks;
  bool mayStartChunk;
};

struct BufferAccess {
  static ReadCursor readCursor(const InputBuffer& b) noexcept {
    return {b.data_, b.size_, b.cursor_};
  }
  static void commit(InputBuffer& b, const ReadCursor& c) noexcept {
    b.size_ = c.size;
    b.cursor_ = c.pos;
  }
  // For the value that starts at the buffer's cursor.
  static SharedPlacement placement(InputBuffer& b) noexcept {
    return {{b.data_, b.placement_.carved, b.cursor_},
            {b.placement_.chunk, b.placement_.chunkUsed},
            b.unreadLength() >= kChunkingBufferMin};
  }
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_BUFFER_ACCESS_H

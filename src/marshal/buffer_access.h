// SPDX-License-Identifier: MIT
// buffer_access.h: the library's access to an InputBuffer's inside
// (internal): its read position as a ReadCursor, and where the records
// decoded from it are placed.
#ifndef DEPOTDUMP_BUFFER_ACCESS_H
#define DEPOTDUMP_BUFFER_ACCESS_H

#include <depotdump/marshal.h>

#include <cstddef>

#include "read_cursor.h"
#include "values/storage.h"

namespace p4::detail {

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

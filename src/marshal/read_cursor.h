// SPDX-License-Identifier: MIT
// read_cursor.h: the one rule by which an InputBuffer is read (internal).
#ifndef DEPOTDUMP_READ_CURSOR_H
#define DEPOTDUMP_READ_CURSOR_H

#include <cstddef>
#include <string_view>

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

}  // namespace p4::detail

#endif  // DEPOTDUMP_READ_CURSOR_H

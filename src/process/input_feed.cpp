// SPDX-License-Identifier: MIT
// The lines of file arguments, drawn from the caller's range as the pipe
// takes them.
#include "input_feed.h"

#include <cstring>
#include <optional>

namespace p4::detail {

std::string_view InputFeed::pending() {
  if (pending_.empty() && arguments_) refill();
  return pending_;
}

// Fills the chunk with whole lines while they fit, and with the start of the
// next one when it does not; the rest of that argument starts the next
// chunk. The cursor moves on only once an argument is copied whole, since
// moving on may end the element its view points into.
void InputFeed::refill() {
  // Sized once; filled by memcpy, which costs half of what appending does.
  if (chunk_.size() != feedChunkBytes) chunk_.resize(feedChunkBytes);
  char* const chunk = chunk_.data();
  std::size_t used = 0;
  while (used < feedChunkBytes) {
    if (!lineOpen_) {
      std::optional<std::string_view> next = arguments_->next();
      if (!next) {
        arguments_.reset();
        break;
      }
      rest_ = *next;
      lineOpen_ = true;
    }
    const std::size_t room = feedChunkBytes - used;
    if (rest_.size() >= room) {
      std::memcpy(chunk + used, rest_.data(), room);
      rest_.remove_prefix(room);
      used = feedChunkBytes;
      break;
    }
    std::memcpy(chunk + used, rest_.data(), rest_.size());
    used += rest_.size();
    chunk[used++] = '\n';
    lineOpen_ = false;
  }
  pending_ = std::string_view(chunk, used);
}

}  // namespace p4::detail

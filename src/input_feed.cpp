// SPDX-License-Identifier: MIT
// The lines of file arguments, drawn from the caller's range as the pipe
// takes them.
#include "input_feed.h"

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
  chunk_.clear();
  chunk_.reserve(feedChunkBytes);
  while (chunk_.size() < feedChunkBytes) {
    if (!lineOpen_) {
      std::optional<std::string_view> next = arguments_->next();
      if (!next) {
        arguments_.reset();
        break;
      }
      rest_ = *next;
      lineOpen_ = true;
    }
    const std::size_t room = feedChunkBytes - chunk_.size();
    if (rest_.size() >= room) {
      chunk_.append(rest_.substr(0, room));
      rest_.remove_prefix(room);
      break;
    }
    chunk_.append(rest_);
    chunk_.push_back('\n');
    lineOpen_ = false;
  }
  pending_ = chunk_;
}

}  // namespace p4::detail

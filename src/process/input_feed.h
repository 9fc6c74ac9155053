// SPDX-License-Identifier: MIT
// input_feed.h: InputFeed, what the parent writes to the child's standard
// input: bytes given whole, or file arguments one per line, copied from the
// caller's range a chunk at a time as the pipe takes them (internal).
#ifndef DEPOTDUMP_INPUT_FEED_H
#define DEPOTDUMP_INPUT_FEED_H

#include <depotdump/arguments.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace p4::detail {

// The most bytes of argument lines held at once: a quarter of what the
// input pipe is asked to hold, small enough to stay in cache between the
// copy into it and the write from it.
inline constexpr std::size_t kFeedChunkBytes = std::size_t{1} << 18;

// Moved only before its first pending(): later, what is pending may point
// into its own chunk.
class InputFeed {
 public:
  // Nothing to write.
  InputFeed() noexcept = default;
  // `bytes`, which must outlive the feed.
  explicit InputFeed(std::string_view bytes) noexcept : pending_(bytes) {}
  // Each argument the cursor gives, followed by a line feed.
  explicit InputFeed(std::unique_ptr<ArgumentCursor> arguments) noexcept
      : arguments_(std::move(arguments)) {}

  // The bytes due next; empty once everything has been written. Reads on in
  // the arguments when the bytes given before have all been written.
  std::string_view pending();
  // The first `n` bytes of pending() have been written.
  void consume(std::size_t n) noexcept { pending_.remove_prefix(n); }

 private:
  void refill();

  std::string_view pending_;
  std::unique_ptr<ArgumentCursor> arguments_;
  // What the chunk has not taken yet of the argument being copied, and
  // whether that argument still needs its line feed.
  std::string_view rest_;
  bool lineOpen_ = false;
  std::string chunk_;
};

}  // namespace p4::detail

#endif

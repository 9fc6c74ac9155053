// SPDX-License-Identifier: MIT
// read_room.h: how much room each read of a stream asks for (internal).
#ifndef DEPOTDUMP_READ_ROOM_H
#define DEPOTDUMP_READ_ROOM_H

#include <cstddef>

namespace p4::detail {

// The room the next read of one stream into its buffer asks for. The first
// read asks for a modest amount and, while reads fill the room they get,
// each next one for twice as much, up to a limit: a long stream is drained
// in a few large reads, and a short one is kept in storage of its size.
// After a read that left room the pipe was drained, and whatever room is
// left serves: asking for more would grow the storage for bytes that may
// never come.
class ReadRoom {
 public:
  std::size_t next() const noexcept { return filled_ ? wanted_ : 1; }
  // After a read that got `got` bytes into `room` bytes of room.
  void note(std::size_t got, std::size_t room) noexcept {
    filled_ = got == room;
    if (filled_ && wanted_ < kReadChunk) wanted_ *= 2;
  }

 private:
  // The most room a read asks for; the room it gets may be larger.
  static constexpr std::size_t kReadChunk = 256 * 1024;
  std::size_t wanted_ = 16 * 1024;
  bool filled_ = true;
};

}  // namespace p4::detail

#endif

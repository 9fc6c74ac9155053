// SPDX-License-Identifier: MIT
// overlapped_pipe.h: the parent's end of a child's standard stream, a named
// pipe opened for overlapped I/O so that one thread waits on both output
// pipes, the input pipe, the child and a stop at once (internal).
#ifndef DEPOTDUMP_OVERLAPPED_PIPE_H
#define DEPOTDUMP_OVERLAPPED_PIPE_H

#include <depotdump/marshal.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "process/read_room.h"
#include "windows_api.h"

namespace p4::detail {

// The capacity asked for the standard-output and standard-input pipes.
inline constexpr std::uint32_t kCapturePipeBytes = 1 << 20;

// One end of a pipe with at most one read or write in flight. Its event is
// set when that operation completes. Closing it, or destroying it, first
// cancels the operation and waits until the system no longer writes into
// its buffer.
class OverlappedPipe {
 public:
  OverlappedPipe() noexcept = default;
  OverlappedPipe(const OverlappedPipe&) = delete;
  OverlappedPipe& operator=(const OverlappedPipe&) = delete;
  ~OverlappedPipe() { close(); }

  // Makes a pipe whose parent end this is, reading (`parentReads`) or
  // writing, with `bytes` of buffer; `childEnd` receives the child's end,
  // inheritable, for blocking I/O. 0, or the error code of the failure.
  std::uint32_t open(bool parentReads, std::uint32_t bytes, Handle& childEnd);

  bool isOpen() const noexcept { return pipe_.isOpen(); }
  bool busy() const noexcept { return busy_; }
  // Whether the operation in flight has completed: read from the OVERLAPPED
  // structure, without a call into the system.
  bool completed() const noexcept { return busy_ && HasOverlappedIoCompleted(&overlapped_); }
  HANDLE event() const noexcept { return event_.get(); }
  void close() noexcept;

  // Starts a read into `buffer`, of the room `room` asks for: false with
  // `error` set when it fails at once (ERROR_BROKEN_PIPE: the end of file).
  bool startRead(InputBuffer& buffer, ReadRoom& room, std::uint32_t& error);
  // After the event: the bytes the read got, appended to `buffer` (0 when
  // nothing came), or -1 with `error` set.
  long finishRead(InputBuffer& buffer, ReadRoom& room, std::uint32_t& error);
  // Reads what the pipe already holds, at most kCapturePipeBytes, without
  // waiting for more; a read in flight is taken first.
  void takeWhatIsThere(InputBuffer& buffer, ReadRoom& room) noexcept;

  // Starts writing `bytes`, which must stay valid until it completes.
  bool startWrite(std::string_view bytes, std::uint32_t& error);
  // After the event: the bytes written, or -1 with `error` set.
  long finishWrite(std::uint32_t& error);

 private:
  long finish(std::uint32_t& error, bool wait) noexcept;

  Handle pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool busy_ = false;
  std::size_t room_ = 0;  // the room of the read in flight
};

}  // namespace p4::detail

#endif

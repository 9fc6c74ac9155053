// SPDX-License-Identifier: MIT
// descriptor.h: owning descriptors, pipes, and the system-call patterns the
// process layer repeats: retrying interrupted calls, reading a pipe into an
// InputBuffer, writing a pipe without SIGPIPE (internal).
#ifndef DEPOTDUMP_DESCRIPTOR_H
#define DEPOTDUMP_DESCRIPTOR_H

#include <depotdump/marshal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "process/read_room.h"

namespace p4::detail {

// The capacity asked for the standard-output and standard-input pipes, where
// the system lets a pipe's capacity be set.
inline constexpr int kCapturePipeBytes = 1 << 20;

// Owns one descriptor; -1 is "closed".
class Descriptor {
 public:
  Descriptor() noexcept = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Calls `call` again for as long as it fails with EINTR; its last result.
template <typename Call>
auto retryOnInterrupt(Call call) {
  decltype(call()) rc;
  do rc = call();
  while (rc == -1 && errno == EINTR);
  return rc;
}

// Moves `fd` to a close-on-exec descriptor above 2 when it is one of 0..2;
// the errno of a failure, else 0.
int moveAboveStandard(Descriptor& fd);

struct Pipe {
  Descriptor read;
  Descriptor write;
};

// A close-on-exec pipe with both ends above 2; the errno of a failure, else 0.
int makePipe(Pipe& pipe);

// Asks for a pipe of kCapturePipeBytes behind `fd`. Best effort: the system
// may refuse (per-user pipe limits), and the default capacity works too.
void enlargePipe(int fd) noexcept;

// One read from `fd` appended to `buffer`, into the room `room` asks for,
// interrupted reads retried: the read's result (bytes appended, 0 at
// end-of-file, -1 with errno set).
ssize_t readAppend(int fd, InputBuffer& buffer, ReadRoom& room);

// write(2) to a pipe whose reader may be gone, without SIGPIPE reaching the
// process; interrupted writes retried.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t n) noexcept;

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// marshal.h: Values to and from marshal bytes, the form `p4 -G` writes and
// reads: InputBuffer, the bytes the decoder reads; Unmarshal, the decoder;
// Marshal, the encoder.
#ifndef DEPOTDUMP_MARSHAL_H
#define DEPOTDUMP_MARSHAL_H

#include <depotdump/detail/value_layout.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/value.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace p4 {

namespace detail {
struct BufferAccess;
}  // namespace detail

// ---------------------------------------------------------------------------
// InputBuffer: bytes with a read cursor, from which the decoder reads.

class DEPOTDUMP_API InputBuffer {
 public:
  InputBuffer() noexcept = default;
  explicit InputBuffer(std::string_view bytes) { append(bytes); }
  InputBuffer(InputBuffer&& other) noexcept;
  InputBuffer& operator=(InputBuffer&& other) noexcept;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer();

  struct [[nodiscard]] ByteResult {
    std::uint8_t byte;
    Error err;
  };
  struct [[nodiscard]] ReadResult {
    std::size_t count;
    Error err;
  };
  struct [[nodiscard]] FullResult {
    std::string bytes;
    Error err;
  };

  // Adds bytes at the end; the unread bytes and their order stay as they are.
  void append(std::string_view bytes);
  // For writing straight into the storage: returns at least `minimum` bytes
  // of writable space after the stored bytes, of which commitAppend(n) then
  // appends the first n. Storage grows geometrically and by what it must
  // hold; growing copies the stored bytes, never the unwritten ones.
  std::span<char> prepareAppend(std::size_t minimum);
  void commitAppend(std::size_t n) noexcept;
  // Gives back the storage beyond the stored bytes.
  void shrinkToFit() noexcept;

  std::size_t size() const noexcept { return size_; }
  std::size_t cursor() const noexcept { return cursor_; }
  std::size_t unreadLength() const noexcept { return size_ - cursor_; }

  // The next byte; on an exhausted buffer: empties it, returns 0, EndOfStream.
  ByteResult readByte() noexcept;
  // Copies min(n, unreadLength()) bytes into destination. On an exhausted
  // buffer: empties it and returns 0, with EndOfStream when n > 0.
  ReadResult read(char* destination, std::size_t n) noexcept;
  // Reads until n bytes are obtained: all n, success; none, EndOfStream;
  // some, UnexpectedEnd. Bytes obtained before a failure stay consumed and
  // are returned. Allocates at most what the buffer holds, whatever n is.
  FullResult readFull(std::size_t n);
  // The unread bytes: a view that ends as an Unmarshal2 remainder does.
  std::string_view unreadView() const noexcept { return {data_ + cursor_, size_ - cursor_}; }
  std::string unreadText() const { return std::string(unreadView()); }

 private:
  friend struct detail::BufferAccess;
  void grow(std::size_t capacity);
  // Puts the unread bytes at the start of `fresh` (of `capacity` bytes),
  // which replaces the storage.
  void moveUnreadTo(char* fresh, std::size_t capacity) noexcept;

  // The bytes live in counted storage, freed with the buffer and the last
  // of the records placed in it.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cursor_ = 0;
  std::size_t capacity_ = 0;
  detail::RecordPlacement placement_;
};

// ---------------------------------------------------------------------------
// Decoder

// Containers nested deeper than this fail with ErrParse.
inline constexpr int kMaxNestingDepth = 2000;

struct [[nodiscard]] UnmarshalResult {
  Value ret;
  Error retErr;
};
struct [[nodiscard]] Unmarshal2Result {
  Value ret;
  // The buffer's unread bytes after the call: a view into its storage,
  // which the next decode of the buffer ends (see "Views" below).
  std::string_view remainder;
  Error retErr;
};

// Decodes the next top-level value. Outcomes:
//  - the buffer exhausted where a value's type code is due: none at top
//    level, else the List or Dict so far (a key without its value dropped),
//    with no error;
//  - a type code it does not know ("0" outside a Dict key position too):
//    ErrUnknownCode, the cursor just behind that byte;
//  - an integer, length or count field with no byte left: EndOfStream; with
//    1 to 3 bytes left: UnexpectedEnd (those bytes consumed);
//  - a float with fewer than 8 bytes, a string with fewer bytes than its
//    length, a negative length or count, a List or Dict as a Dict key, or
//    containers nested deeper than kMaxNestingDepth: ErrParse.
// There is no resynchronisation: the cursor stays where the failure
// happened. Beside an error the value is the zero of a failed scalar (0,
// 0.0 or ""), the outermost container with what it had completed, or none.
//
// Memory: decoded values never point at unread bytes, but containers may be
// placed in the buffer's consumed storage, which touches no fresh memory, or,
// for large buffers, in shared 2 MiB chunks. Each container placed there
// keeps the whole of that storage alive: the buffer's storage (or a chunk)
// is freed only when the buffer and the last container placed in it are
// gone. Keeping one record of a large stream therefore keeps the storage of
// the whole stream (tens of MiB) alive, and so does a record moved
// elsewhere; a copy of a record is made in allocations of its own and keeps
// nothing alive, so to keep a few records of a large stream, keep copies of
// them and let the decoded ones go. Appending to a buffer that holds such
// records first moves its unread bytes to storage of their own.
//
// Views: the remainder of Unmarshal2, like unreadView(), shows bytes of the
// buffer's storage. It ends with the next Unmarshal or Unmarshal2 on the
// buffer (which may place containers over those bytes), append,
// prepareAppend, shrinkToFit, or the buffer's move or destruction: after
// these its bytes may be overwritten or freed. readByte, read, readFull and
// commitAppend leave the viewed bytes in place, but the view then no longer
// shows the unread bytes.
DEPOTDUMP_API UnmarshalResult Unmarshal(InputBuffer& buffer);
// Unmarshal, also returning the unread remainder of the buffer.
DEPOTDUMP_API Unmarshal2Result Unmarshal2(InputBuffer& buffer);

// ---------------------------------------------------------------------------
// Encoder: Values as marshal bytes, as `p4 -G` reads them on standard input.

// A value the decoder would refuse: containers nested deeper than
// kMaxNestingDepth, a List or Dict used as a Dict key, or a string, List or
// Dict longer than 2^31 - 1. Text "value cannot be marshalled".
extern DEPOTDUMP_API const Error ErrMarshal;

struct [[nodiscard]] MarshalResult {
  std::string bytes;
  Error err;
};

// The marshal bytes of a value, using only the codes of marshal versions 0
// to 2 that `p4` reads and writes: none "N", int32 "i", float64 "g" (8 bytes,
// little-endian), string "s", List "[" with its count, Dict "{" with its
// pairs in iteration order and "0". Unmarshal of the bytes gives a value
// equal to `value`. On ErrMarshal the bytes are empty. Deeply nested values
// are encoded without recursion.
//
//     auto [bytes, err] = p4::Marshal(form);
//     if (!err) client.Run({"change", "-i"}, {.input = bytes});
//
// The List and Dict forms spare the copy a conversion to Value would make.
DEPOTDUMP_API MarshalResult Marshal(const Value& value);
DEPOTDUMP_API MarshalResult Marshal(const List& list);
DEPOTDUMP_API MarshalResult Marshal(const Dict& dict);
// Appends the marshal bytes to `out`; on ErrMarshal `out` is left as it was.
DEPOTDUMP_API Error MarshalAppend(const Value& value, std::string& out);
DEPOTDUMP_API Error MarshalAppend(const List& list, std::string& out);
DEPOTDUMP_API Error MarshalAppend(const Dict& dict, std::string& out);

}  // namespace p4

#endif  // DEPOTDUMP_MARSHAL_H

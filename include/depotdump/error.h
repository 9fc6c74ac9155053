// SPDX-License-Identifier: MIT
// error.h: Error, the error value of depotdump, and the sentinel errors of
// reading and decoding a stream.
//
// Errors are values returned beside results. An Error is either "no error"
// (false in a boolean test) or a shared message text; copies share one
// identity, and == compares identity, so a sentinel is recognised with
// `err == p4::ErrParse`.
#ifndef DEPOTDUMP_ERROR_H
#define DEPOTDUMP_ERROR_H

#include <depotdump/export.h>

#include <atomic>
#include <cstddef>
#include <string_view>

namespace p4 {

namespace detail {
struct ErrorRep {
  // -1 marks a constant, never counted or freed.
  mutable std::atomic<long> refs;
  std::size_t length;
  const char* text;
};
// Makes the library's constant errors; defined inside the library only.
struct ErrorConstant;
}  // namespace detail

// An error value: either "no error" (the default; false in a boolean test) or
// a shared, immutable message text. Copies share the same identity.
class DEPOTDUMP_API Error {
 public:
  constexpr Error() noexcept = default;
  Error(const Error& other) noexcept : rep_(other.rep_) {
    if (rep_ != nullptr) retain();
  }
  Error(Error&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  Error& operator=(Error other) noexcept {
    const detail::ErrorRep* held = rep_;
    rep_ = other.rep_;
    other.rep_ = held;
    return *this;
  }
  // constexpr so that the constant errors can be made by a constexpr factory.
  constexpr ~Error() {
    if (rep_ != nullptr) release();
  }

  // A new error, distinct from every other, with the given message text.
  static Error WithText(std::string_view text);

  explicit operator bool() const noexcept { return rep_ != nullptr; }
  // The message text; empty when there is no error.
  std::string_view text() const noexcept;

  // Identity: true when both are "no error" or both stem from one creation.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.rep_ == b.rep_; }

 private:
  friend struct detail::ErrorConstant;
  // Adopts a rep: a counted one with one reference, or a constant.
  constexpr explicit Error(const detail::ErrorRep* rep) noexcept : rep_(rep) {}
  void retain() const noexcept;
  void release() noexcept;
  const detail::ErrorRep* rep_ = nullptr;
};

// A read found no byte at all. Text "EOF".
extern DEPOTDUMP_API const Error EndOfStream;
// A fixed-size read found some, but not all, of the bytes it needs.
// Text "unexpected EOF".
extern DEPOTDUMP_API const Error UnexpectedEnd;
// The stream holds data the decoder cannot accept. Text "invalid data".
extern DEPOTDUMP_API const Error ErrParse;
// The stream holds a type code the decoder does not know. Text "unknown code".
extern DEPOTDUMP_API const Error ErrUnknownCode;

}  // namespace p4

#endif  // DEPOTDUMP_ERROR_H

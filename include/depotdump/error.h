// SPDX-License-Identifier: MIT
// error.h: Error, the error value of depotdump, and the sentinel errors of
// reading and decoding a stream.
//
// Errors are values returned beside results. An Error is either "no error"
// (false in a boolean test) or a shared message text; copies share one
// identity, and == compares identity, so a sentinel is recognised with
// `err == p4::ErrParse`. Every error also tells what kind of failure it
// reports (Error::kind()), so that a program can act on it without comparing
// texts.
#ifndef DEPOTDUMP_ERROR_H
#define DEPOTDUMP_ERROR_H

#include <depotdump/export.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace p4 {

// What kind of failure an error reports. The error of a run of `p4` (client.h)
// is of any kind but encode, badView and other; the decoder's errors are decode, the
// encoder's encode, and an error made with Error::WithText is other.
enum class ErrorKind : std::uint8_t {
  none,            // no error
  settingRefused,  // a client setting or a run option cannot be used;
                   // nothing was started
  notStarted,      // `p4` could not be started: not found on the search
                   // path, not executable, a working directory that cannot
                   // be entered, no pipe or /dev/null to give it; on
                   // Windows also a batch file (client.h)
  standardError,   // the text `p4` wrote on standard error
  exitStatus,      // "exit status N": `p4` exited with a status other than 0
                   // (on Windows "exit status 0xC0000005" for a code from
                   // 0xC0000000 up, as Windows writes a crash's)
  signal,          // "signal: NAME": a signal ended `p4`
  waitFailed,      // how `p4` ended could not be learnt ("wait: ...")
  pipeFailed,      // polling, reading or writing `p4`'s pipes failed
  decode,          // the output could not be decoded: EndOfStream,
                   // UnexpectedEnd, ErrParse or ErrUnknownCode, which tell
                   // by identity what was wrong
  encode,          // ErrMarshal
  canceled,        // ErrCanceled
  timedOut,        // ErrTimeout
  noForm,          // ErrNoForm: a fetch's run wrote no form, and had no error
  noTicket,        // ErrNoTicket: a login asked for its ticket wrote none,
                   // and had no error
  badView,         // a view line a Map refuses (map.h), named in the text
  other,           // made by Error::WithText
};

namespace detail {
struct ErrorRep {
  // -1 marks a constant, never counted or freed.
  mutable std::atomic<long> refs;
  std::size_t length;
  const char* text;
  ErrorKind kind;
};
// Makes the library's own errors, constant or counted, each with its kind;
// defined inside the library only.
struct ErrorMaker;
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

  // A new error, distinct from every other, with the given message text and
  // the kind ErrorKind::other.
  static Error WithText(std::string_view text);

  explicit operator bool() const noexcept { return rep_ != nullptr; }
  // The message text; empty when there is no error.
  std::string_view text() const noexcept;
  // What kind of failure it reports; ErrorKind::none when there is no error.
  // Copies, and every use of a sentinel, give the same kind:
  //     if (err.kind() == p4::ErrorKind::notStarted) ...  // p4 is not installed?
  ErrorKind kind() const noexcept { return rep_ == nullptr ? ErrorKind::none : rep_->kind; }

  // Identity: true when both are "no error" or both stem from one creation.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.rep_ == b.rep_; }

 private:
  friend struct detail::ErrorMaker;
  // Adopts a rep: a counted one with one reference, or a constant.
  constexpr explicit Error(const detail::ErrorRep* rep) noexcept : rep_(rep) {}
  void retain() const noexcept;
  void release() noexcept;
  const detail::ErrorRep* rep_ = nullptr;
};

// The name of each ErrorKind as it is spelt above ("exitStatus"); empty for
// a value outside the enumeration. readable.h names the other enumerations.
DEPOTDUMP_API std::string_view NameOf(ErrorKind kind) noexcept;
// An error for people, as its kind and quoted text, `exitStatus "exit status
// 1"` (the text's bytes escaped as readable.h says); no error as `none`.
DEPOTDUMP_API std::ostream& operator<<(std::ostream& out, const Error& err);

// The sentinels of reading and decoding, all of kind ErrorKind::decode.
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

// SPDX-License-Identifier: MIT
// How the library makes its own errors, each with its kind (internal): the
// sentinels, each defined once by its layer (marshal/marshal_errors.cpp,
// run/stop_errors.cpp, run/forms.cpp, signin/login.cpp), and the counted
// errors of a run.
#ifndef DEPOTDUMP_ERROR_CONSTANT_H
#define DEPOTDUMP_ERROR_CONSTANT_H

#include <depotdump/error.h>

#include <string_view>

namespace p4::detail {

// A constant error wraps a rep whose count is -1, so copies never count it
// and it is never freed:
//     constinit const ErrorRep parseRep = ErrorMaker::rep(ErrorKind::decode, "invalid data");
//     constinit const Error ErrParse = ErrorMaker::of(parseRep);
// A counted error is a new error with its own text:
//     ErrorMaker::withText(ErrorKind::standardError, bytes)
struct ErrorMaker {
  static constexpr ErrorRep rep(ErrorKind kind, std::string_view text) noexcept {
    return {-1, text.size(), text.data(), kind};
  }
  static constexpr Error of(const ErrorRep& rep) noexcept { return Error(&rep); }
  static Error withText(ErrorKind kind, std::string_view text);
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_ERROR_CONSTANT_H

// SPDX-License-Identifier: MIT
// How the library defines its sentinel errors (internal); all of them are
// defined in error.cpp.
#ifndef DEPOTDUMP_ERROR_CONSTANT_H
#define DEPOTDUMP_ERROR_CONSTANT_H

#include <depotdump/error.h>

#include <string_view>

namespace p4::detail {

// A constant error wraps a rep whose count is -1, so copies never count it
// and it is never freed:
//     constinit const ErrorRep parseRep = ErrorConstant::rep("invalid data");
//     constinit const Error ErrParse = ErrorConstant::of(parseRep);
struct ErrorConstant {
  static constexpr ErrorRep rep(std::string_view text) noexcept {
    return {-1, text.size(), text.data()};
  }
  static constexpr Error of(const ErrorRep& rep) noexcept { return Error(&rep); }
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_ERROR_CONSTANT_H

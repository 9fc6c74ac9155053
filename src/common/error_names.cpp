// SPDX-License-Identifier: MIT
// Errors for people: the name of each ErrorKind, and an error written with
// operator<<.
#include <depotdump/error.h>

#include <ostream>
#include <string>
#include <string_view>

#include "quoted_text.h"

namespace p4 {

// The views returned point at string literals, so they stay valid for the whole program. With no
// default label, a compiler that warns about unhandled enumerators can flag a kind added without a
// name.
std::string_view NameOf(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::none:
      return "none";
    case ErrorKind::settingRefused:
      return "settingRefused";
    case ErrorKind::notStarted:
      return "notStarted";
    case ErrorKind::standardError:
      return "standardError";
    case ErrorKind::exitStatus:
      return "exitStatus";
    case ErrorKind::signal:
      return "signal";
    case ErrorKind::waitFailed:
      return "waitFailed";
    case ErrorKind::pipeFailed:
      return "pipeFailed";
    case ErrorKind::decode:
      return "decode";
    case ErrorKind::encode:
      return "encode";
    case ErrorKind::canceled:
      return "canceled";
    case ErrorKind::timedOut:
      return "timedOut";
    case ErrorKind::noForm:
      return "noForm";
    case ErrorKind::noTicket:
      return "noTicket";
    case ErrorKind::badView:
      return "badView";
    case ErrorKind::other:
      return "other";
  }
  // Reached only by a value that matches no case, such as a cast integer; the name is then empty.
  return {};
}

// An error of kind decode with the text invalid data prints as: decode "invalid data".
std::ostream& operator<<(std::ostream& out, const Error& err) {
  if (!err) return out << "none";
  std::string text(NameOf(err.kind()));
  text += ' ';
  // Escaping turns a line feed in the text into \n, so the output stays on one line.
  detail::appendQuoted(text, err.text());
  // Written in one insertion, so a field width set on the stream pads the whole text, not just the
  // name.
  return out << text;
}

}  // namespace p4

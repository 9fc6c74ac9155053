// SPDX-License-Identifier: MIT
// quoted_text.h: bytes as a quoted text for people, what is not printable
// escaped (internal).
#ifndef DEPOTDUMP_QUOTED_TEXT_H
#define DEPOTDUMP_QUOTED_TEXT_H

#include <string>
#include <string_view>

namespace p4::detail {

// Appends `bytes` in double quotes: printable ASCII and well-formed UTF-8
// sequences as they are, a quote and a backslash escaped with a backslash,
// line feed, tab and carriage return as \n, \t and \r, and every other byte
// as \xHH.
void appendQuoted(std::string& out, std::string_view bytes);

}  // namespace p4::detail

#endif

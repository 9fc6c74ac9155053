// SPDX-License-Identifier: MIT
// wide_text.h: UTF-8, the library's text, to and from UTF-16, Windows'
// (internal).
#ifndef DEPOTDUMP_WIDE_TEXT_H
#define DEPOTDUMP_WIDE_TEXT_H

#include <optional>
#include <string>
#include <string_view>

namespace p4::detail {

// `text` in UTF-16; nullopt when it is not valid UTF-8.
std::optional<std::wstring> toWide(std::string_view text);

// `text` in UTF-8, a lone surrogate written as U+FFFD.
std::string toUtf8(std::wstring_view text);

}  // namespace p4::detail

#endif

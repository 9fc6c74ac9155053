// SPDX-License-Identifier: MIT
// zero_byte.h: whether text holds a zero byte, which no argument,
// environment entry or path passed to the system can carry (internal).
#ifndef DEPOTDUMP_ZERO_BYTE_H
#define DEPOTDUMP_ZERO_BYTE_H

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

inline bool holdsZeroByte(std::string_view text) noexcept {
  return text.find('\0') != std::string_view::npos;
}

// True when some of the texts holds a zero byte.
inline bool anyHoldsZeroByte(const std::vector<std::string>& texts) noexcept {
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& text) { return holdsZeroByte(text); });
}

}  // namespace p4::detail

#endif

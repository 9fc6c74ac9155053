// SPDX-License-Identifier: MIT
// Bytes quoted for people: UTF-8 kept, everything else not printable escaped.
#include "quoted_text.h"

#include <cstddef>

namespace p4::detail {
namespace {

bool isContinuation(unsigned char byte) noexcept { return (byte & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence of two to four bytes at the
// start of `bytes`, or 0 when there is none (overlong forms and surrogates
// are not well-formed).
std::size_t utf8SequenceLength(std::string_view bytes) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!isContinuation(at(i))) return 0;
  return length;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) {
      if (std::size_t n = utf8SequenceLength(bytes.substr(i))) {
        out.append(bytes.substr(i, n));
        i += n;
        continue;
      }
    }
    ++i;
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  out += '"';
}

}  // namespace p4::detail

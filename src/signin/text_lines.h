// SPDX-License-Identifier: MIT
// text_lines.h: the lines and words of a message's text, and the words that
// are fingerprints, as the sign-in helpers read them (internal).
#ifndef DEPOTDUMP_TEXT_LINES_H
#define DEPOTDUMP_TEXT_LINES_H

#include <string_view>

namespace p4::detail {

inline bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `text` without the blanks (spaces, tabs, carriage returns, line feeds)
// at its start and its end.
inline std::string_view trimBlanks(std::string_view text) noexcept {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Cuts the first line (up to a line feed, which is dropped) or the first
// word (up to a blank; blanks before it are skipped) off `text` and returns
// it; empty once nothing is left.
inline std::string_view takeLine(std::string_view& text) noexcept {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}
inline std::string_view takeWord(std::string_view& text) noexcept {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  std::size_t end = 0;
  while (end < text.size() && !isBlank(text[end])) ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

inline bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "AB:0C:...": pairs of hex digits joined by ":", at least one pair.
inline bool isFingerprint(std::string_view text) noexcept {
  if (text.size() % 3 != 2) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !isHexDigit(text[i])) return false;
  }
  return true;
}

}  // namespace p4::detail

#endif

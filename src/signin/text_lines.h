// SPDX-License-Identifier: MIT
// text_lines.h: the lines and words of a message's text, as the sign-in
// helpers read them (internal).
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

}  // namespace p4::detail

#endif

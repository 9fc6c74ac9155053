// SPDX-License-Identifier: MIT
// Splitting a view line's text into its mark and sides.
#include "view_line.h"

#include <depotdump/map.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace p4::detail {

namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::optional<MapType> markType(char c) noexcept {
  switch (c) {
    case '-':
      return MapType::exclude;
    case '+':
      return MapType::overlay;
    case '&':
      return MapType::ditto;
    default:
      return std::nullopt;
  }
}

// Reads the side starting at `at` (after blanks): quoted up to its closing
// quote, which a blank or the end must follow, or up to the next blank.
std::optional<std::string> readSide(std::string_view line, std::size_t& at, std::string& reason) {
  if (line[at] == '"') {
    std::size_t close = line.find('"', at + 1);
    if (close == std::string_view::npos) {
      reason = "unbalanced quote";
      return std::nullopt;
    }
    if (close + 1 < line.size() && !isBlank(line[close + 1])) {
      reason = "a quote inside a side";
      return std::nullopt;
    }
    std::string side(line.substr(at + 1, close - at - 1));
    at = close + 1;
    return side;
  }
  std::size_t end = at;
  while (end < line.size() && !isBlank(line[end])) ++end;
  std::string_view side = line.substr(at, end - at);
  if (side.find('"') != std::string_view::npos) {
    reason = "unbalanced quote";
    return std::nullopt;
  }
  at = end;
  return std::string(side);
}

void skipBlanks(std::string_view line, std::size_t& at) noexcept {
  while (at < line.size() && isBlank(line[at])) ++at;
}

// The mark may stand before the first side or as the first character
// inside its quotes: `-"//depot/a b/..."` and `"-//depot/a b/..."`.
MapType takeMark(std::string& first, bool& marked) {
  if (marked || first.empty()) return MapType::include;
  std::optional<MapType> type = markType(first[0]);
  if (!type) return MapType::include;
  first.erase(0, 1);
  marked = true;
  return *type;
}

}  // namespace

std::optional<ViewLineSides> splitViewLine(std::string_view line, std::string& reason) {
  std::size_t at = 0;
  skipBlanks(line, at);
  if (at == line.size()) {
    reason = "the line is empty";
    return std::nullopt;
  }
  ViewLineSides sides;
  bool marked = false;
  if (std::optional<MapType> type = markType(line[at])) {
    sides.type = *type;
    marked = true;
    ++at;
    if (at == line.size() || isBlank(line[at])) {
      reason = "no side after the mark";
      return std::nullopt;
    }
  }
  std::optional<std::string> first = readSide(line, at, reason);
  if (!first) return std::nullopt;
  if (!marked) sides.type = takeMark(*first, marked);
  sides.left = std::move(*first);
  skipBlanks(line, at);
  if (at < line.size()) {
    sides.right = readSide(line, at, reason);
    if (!sides.right) return std::nullopt;
    skipBlanks(line, at);
  }
  if (at < line.size()) {
    reason = "more than two sides";
    return std::nullopt;
  }
  return sides;
}

}  // namespace p4::detail

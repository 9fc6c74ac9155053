// SPDX-License-Identifier: MIT
// Reads arbitrary bytes as the lines of a view, with and without case. A
// map that takes them must translate paths both ways (the literal starts of
// the sides written, and those paths with names put after them), give by
// Translate one of TranslateAll and no place twice, agree with its
// reverse, join with itself, and, for a few lines, hold lines whose text a
// map takes again; every refusal must be of kind badView.
#include <depotdump/map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/map_table.h"
#include "map/pattern.h"

namespace {

std::vector<std::string> linesOf(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= bytes.size(); ++at)
    if (at == bytes.size() || bytes[at] == '\n') {
      lines.emplace_back(bytes.substr(start, at - start));
      start = at + 1;
    }
  return lines;
}

bool hasTwoDigitSpecifier(const std::string& text) {
  for (std::size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
    if (at + 3 < text.size() && text[at + 2] >= '0' && text[at + 2] <= '9' && text[at + 3] >= '0' &&
        text[at + 3] <= '9')
      return true;
  return false;
}

// The literal starts of the words of the lines, and those with a name put
// after them: the first 16.
std::vector<std::string> pathsOf(const std::vector<std::string>& lines) {
  constexpr std::size_t kMostPaths = 16;
  std::vector<std::string> paths;
  for (const std::string& line : lines)
    for (std::size_t at = 0; at < line.size() && paths.size() < kMostPaths;) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      std::string word = line.substr(at, end - at);
      at = end + 1;
      const std::size_t start = word.find_first_not_of("\"-+&");
      if (start == std::string::npos) continue;
      const std::string head = word.substr(start, word.find_first_of("*.%\"", start) - start);
      paths.push_back(head);
      paths.push_back(head + "a/b.c");
    }
  return paths;
}

bool hasRepeats(std::vector<std::string> places) {
  std::sort(places.begin(), places.end());
  return std::adjacent_find(places.begin(), places.end()) != places.end();
}

// Held lines are view lines: their text reads back, but for those the map
// made with more wildcards, or more reordered ones, than a line may be
// given. They are made as Map::Lines makes them, with a smaller allowance
// of steps, so that an input that crowds wildcards stays quick.
void checkHeldLines(const p4::Map& map) {
  constexpr std::size_t kSteps = 500;
  std::size_t steps = kSteps;
  std::vector<p4::detail::HeldLine> held;
  std::string why;
  if (!p4::detail::disambiguated(p4::detail::MapAccess::table(map), steps, held, why)) {
    if (why.empty() || !held.empty()) __builtin_trap();
    return;
  }
  for (const p4::detail::HeldLine& h : held) {
    const p4::MapLine line{h.type, p4::detail::patternText(h.left),
                           p4::detail::patternText(h.right)};
    p4::Map again;
    const p4::Error readBack = again.Insert(line.text());
    const bool tooMany = readBack.text().find("more than 16 wildcards") != std::string::npos ||
                         hasTwoDigitSpecifier(line.text());
    if (readBack && !tooMany) __builtin_trap();
  }
}

void check(const std::vector<std::string>& lines, p4::MapCase caseMode) {
  auto [map, err] = p4::Map::FromLines(lines, caseMode);
  if (err) {
    if (err.kind() != p4::ErrorKind::badView || !map.Empty()) __builtin_trap();
    return;
  }
  const p4::Map reversed = map.Reverse();
  const std::vector<std::string> paths = pathsOf(lines);
  for (const std::string& path : paths)
    for (p4::MapDirection d : {p4::MapDirection::leftToRight, p4::MapDirection::rightToLeft}) {
      const std::vector<std::string> all = map.TranslateAll(path, d);
      const std::optional<std::string> one = map.Translate(path, d);
      if (all.empty() != !one || (one && std::find(all.begin(), all.end(), *one) == all.end()) ||
          hasRepeats(all))
        __builtin_trap();
      const p4::MapDirection other = d == p4::MapDirection::leftToRight
                                         ? p4::MapDirection::rightToLeft
                                         : p4::MapDirection::leftToRight;
      if (reversed.TranslateAll(path, other) != all) __builtin_trap();
    }
  checkHeldLines(map);
  const p4::Map self =
      p4::Map::JoinChecked(map, p4::MapDirection::leftToRight, map, p4::MapDirection::rightToLeft)
          .map;
  for (std::size_t k = 0; k < paths.size() && k < 8; ++k)
    if (hasRepeats(self.TranslateAll(paths[k]))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = linesOf(bytes);
  if (lines.size() > 16) return 0;
  check(lines, p4::MapCase::sensitive);
  // Without case only where there is a case to compare without.
  if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    check(lines, p4::MapCase::insensitive);
  return 0;
}

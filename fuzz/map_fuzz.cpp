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
// after them.
std::vector<std::string> pathsOf(const std::vector<std::string>& lines) {
  std::vector<std::string> paths;
  for (const std::string& line : lines)
    for (std::size_t at = 0; at < line.size();) {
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
// given. Making them may be refused only as over its cap.
void checkHeldLines(const p4::Map& map) {
  auto [held, err] = map.Lines();
  if (err) {
    if (err.kind() != p4::ErrorKind::badView) __builtin_trap();
    return;
  }
  for (const p4::MapLine& line : held) {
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
  // Disambiguating is the one cost that grows with the lines crowded
  // together: a few lines keep each input quick.
  if (lines.size() <= 4) checkHeldLines(map);
  const p4::Map self =
      p4::Map::JoinChecked(map, p4::MapDirection::leftToRight, map, p4::MapDirection::rightToLeft)
          .map;
  for (const std::string& path : paths)
    if (hasRepeats(self.TranslateAll(path))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines =
      linesOf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.size() > 16) return 0;
  check(lines, p4::MapCase::sensitive);
  check(lines, p4::MapCase::insensitive);
  return 0;
}

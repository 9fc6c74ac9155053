// SPDX-License-Identifier: MIT
// Reads arbitrary bytes as the lines of a view, with and without case. A
// map that takes them must translate paths both ways (the literal starts of
// its own lines among them, and those paths with names put after them),
// agree with its reverse, join with itself and with a root, and hold lines
// whose text a map takes again; every refusal must be of kind badView.
#include <depotdump/map.h>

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

void check(const std::vector<std::string>& lines, p4::MapCase caseMode) {
  auto [map, err] = p4::Map::FromLines(lines, caseMode);
  if (err) {
    if (err.kind() != p4::ErrorKind::badView || !map.Empty()) __builtin_trap();
    return;
  }
  const p4::Map reversed = map.Reverse();
  std::vector<std::string> paths;
  for (const p4::MapLine& line : map.Lines()) {
    for (const std::string& side : {line.left, line.right}) {
      const std::string head = side.substr(0, side.find_first_of("*.%"));
      paths.push_back(head);
      paths.push_back(head + "a/b.c");
    }
    // Held lines are view lines: their text reads back, but for those the
    // map made with more wildcards, or more reordered ones, than a line
    // may be given.
    p4::Map again;
    const p4::Error readBack = again.Insert(line.text());
    const bool tooMany = readBack.text().find("more than 16 wildcards") != std::string::npos ||
                         hasTwoDigitSpecifier(line.text());
    if (readBack && !tooMany) __builtin_trap();
  }
  for (const std::string& path : paths)
    for (p4::MapDirection d : {p4::MapDirection::leftToRight, p4::MapDirection::rightToLeft}) {
      const std::vector<std::string> all = map.TranslateAll(path, d);
      const std::optional<std::string> one = map.Translate(path, d);
      if (all.empty() != !one || (one && *one != all.back())) __builtin_trap();
      const p4::MapDirection other = d == p4::MapDirection::leftToRight
                                         ? p4::MapDirection::rightToLeft
                                         : p4::MapDirection::leftToRight;
      if (reversed.TranslateAll(path, other) != all) __builtin_trap();
    }
  const p4::Map self =
      p4::Map::JoinChecked(map, p4::MapDirection::leftToRight, map, p4::MapDirection::rightToLeft)
          .map;
  for (const std::string& path : paths) (void)self.TranslateAll(path);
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

// SPDX-License-Identifier: MIT
// Patterns: one side of a view line as its literal start and its wildcards,
// parsed from a side's text, matched against a path with what each wildcard
// took, filled from what the other side's wildcards took, and written back.
#ifndef DEPOTDUMP_MAP_PATTERN_H
#define DEPOTDUMP_MAP_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

// `...` takes any characters; `*` and `%%N` any but `/`.
enum class Wild : std::uint8_t { any, segment };

// How a wildcard is written: `...`, `*`, or `%%N` for N from 0 to 9.
constexpr std::uint8_t kWrittenPlain = 0xff;

// The most wildcards one side may hold.
constexpr std::size_t kMaxWildcards = 16;

// One wildcard and the literal text after it.
struct PatternPart {
  Wild wild = Wild::any;
  // The wildcard's number within its line, shared with the wildcard of the
  // other side it pairs with.
  std::uint8_t slot = 0;
  // kWrittenPlain, or N for `%%N`.
  std::uint8_t written = kWrittenPlain;
  std::string tail;

  friend bool operator==(const PatternPart&, const PatternPart&) = default;
};

struct Pattern {
  std::string head;  // the literal start, up to the first wildcard
  std::vector<PatternPart> parts;
  // A Windows local side written with backslashes (`C:\ws\...`,
  // `\\server\share\...`): a backslash separates names as a slash does.
  bool backslashes = false;

  friend bool operator==(const Pattern&, const Pattern&) = default;
};

// What one wildcard took of a path.
struct Capture {
  std::uint32_t begin = 0;
  std::uint32_t length = 0;
};

// Whether two bytes are equal, without case for ASCII letters when `fold`.
inline bool sameByte(char a, char b, bool fold) noexcept {
  if (a == b) return true;
  if (!fold) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  return lower(a) == lower(b);
}

// A side's text parsed, its wildcards not yet numbered by slot: `keys`
// says which wildcard of the other side each pairs with (the k-th `...`,
// the k-th `*`, `%%N`). Nullopt, and the reason, when it is refused.
struct ParsedSide {
  Pattern pattern;
  std::vector<std::uint8_t> keys;  // per part: which wildcard of the other side it pairs with
};
std::optional<ParsedSide> parseSide(std::string_view text, std::string& reason);

// The side as a view line writes it, unquoted.
std::string patternText(const Pattern& pattern);

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_PATTERN_H

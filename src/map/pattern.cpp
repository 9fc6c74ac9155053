// SPDX-License-Identifier: MIT
// Patterns: a side's text parsed into its literal start and wildcards,
// matched against paths, filled and written back.
#include "pattern.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

namespace {

constexpr std::uint8_t kKeyStar = 32;

// Sets the reason from its pieces (appended, which keeps GCC 12's overlap
// warning about assign quiet).
void setReason(std::string& reason, std::initializer_list<std::string_view> pieces) {
  reason.clear();
  for (std::string_view piece : pieces) reason.append(piece);
}
constexpr std::uint8_t kKeyPositional = 64;

bool isDepotSyntax(std::string_view text) noexcept {
  return text.size() > 2 && text.starts_with("//") && text[2] != '/';
}

bool isLocalSyntax(std::string_view text) noexcept {
  return !text.empty() && text[0] == '/' && (text.size() == 1 || text[1] != '/');
}

bool isAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A Windows client root: a drive (`C:\ws`, `c:/ws`) or a share
// (`\\server\share`).
bool isWindowsSyntax(std::string_view text) noexcept {
  if (text.size() >= 3 && isAsciiLetter(text[0]) && text[1] == ':')
    return text[2] == '\\' || text[2] == '/';
  return text.size() > 2 && text.starts_with("\\\\") && text[2] != '\\' && text[2] != '/';
}

bool writtenWithBackslashes(std::string_view text) noexcept {
  return isWindowsSyntax(text) && (text[2] == '\\' || text[0] == '\\');
}

// Reads the wildcard at `at`, if one starts there: its kind, how it is
// written, and its length; a `%%` without a digit is refused.
struct WildAt {
  Wild wild;
  std::uint8_t written;
  std::size_t length;
};
std::optional<WildAt> wildAt(std::string_view text, std::size_t at, std::string& reason) {
  if (text.compare(at, 3, "...") == 0) return WildAt{Wild::any, kWrittenPlain, 3};
  if (text[at] == '*') return WildAt{Wild::segment, kWrittenPlain, 1};
  if (text.compare(at, 2, "%%") == 0) {
    if (at + 2 < text.size() && text[at + 2] >= '0' && text[at + 2] <= '9')
      return WildAt{Wild::segment, static_cast<std::uint8_t>(text[at + 2] - '0'), 3};
    setReason(reason, {"%% is not followed by a digit"});
  }
  return std::nullopt;
}

// The key by which a wildcard pairs with one of the other side; counts are
// the wildcards of each plain kind seen so far on this side.
std::uint8_t pairKey(const WildAt& w, std::uint8_t& anyCount, std::uint8_t& starCount) {
  if (w.written != kWrittenPlain) return static_cast<std::uint8_t>(kKeyPositional + w.written);
  if (w.wild == Wild::any) return anyCount++;
  return static_cast<std::uint8_t>(kKeyStar + starCount++);
}

std::string& lastText(Pattern& pattern) {
  return pattern.parts.empty() ? pattern.head : pattern.parts.back().tail;
}

bool refuseByte(char c, std::string& reason) {
  if (c == '\0') setReason(reason, {"it holds a zero byte"});
  if (c == '\n' || c == '\r') setReason(reason, {"it holds a line break"});
  if (c == '"') setReason(reason, {"a quote inside a side"});
  return !reason.empty();
}

}  // namespace

std::optional<ParsedSide> parseSide(std::string_view text, std::string& reason) {
  if (!isDepotSyntax(text) && !isLocalSyntax(text) && !isWindowsSyntax(text)) {
    setReason(reason, {"\"", text,
                       "\" is neither a depot or client path (//...) nor an absolute local path"});
    return std::nullopt;
  }
  ParsedSide side;
  side.pattern.backslashes = writtenWithBackslashes(text);
  std::uint8_t anyCount = 0, starCount = 0;
  bool afterWildcard = false;
  for (std::size_t at = 0; at < text.size();) {
    if (refuseByte(text[at], reason)) return std::nullopt;
    std::optional<WildAt> w = wildAt(text, at, reason);
    if (!reason.empty()) return std::nullopt;
    if (!w) {
      lastText(side.pattern).push_back(text[at++]);
      afterWildcard = false;
      continue;
    }
    if (afterWildcard) {
      setReason(reason, {"two wildcards side by side in \"", text, "\""});
      return std::nullopt;
    }
    if (side.pattern.parts.size() == kMaxWildcards) {
      setReason(reason, {"more than 16 wildcards in \"", text, "\""});
      return std::nullopt;
    }
    std::uint8_t key = pairKey(*w, anyCount, starCount);
    for (std::uint8_t seen : side.keys)
      if (seen == key) {
        const char digit = static_cast<char>('0' + w->written);
        setReason(reason, {"%%", std::string_view(&digit, 1), " twice in \"", text, "\""});
        return std::nullopt;
      }
    side.pattern.parts.push_back({w->wild, 0, w->written, {}});
    side.keys.push_back(key);
    at += w->length;
    afterWildcard = true;
  }
  return side;
}

std::string patternText(const Pattern& pattern) {
  std::string text = pattern.head;
  for (const PatternPart& p : pattern.parts) {
    if (p.wild == Wild::any)
      text += "...";
    else if (p.written == kWrittenPlain)
      text += '*';
    else
      text.append("%%").append(std::to_string(p.written));
    text += p.tail;
  }
  return text;
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// Matching without backtracking: for each wildcard from the last back, the
// positions where its tail can stand with the rest of the pattern still
// matching after it; then each wildcard, the first first, takes up to the
// furthest such position it can reach.
#include "match.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pattern.h"

namespace p4::detail {

namespace {

// How bytes compare under a pattern: without case when folding, and a
// backslash as a slash on a side written with backslashes.
struct Bytes {
  bool fold;
  bool backslashes;

  char canon(char c) const noexcept {
    if (fold && c >= 'A' && c <= 'Z') return static_cast<char>(c + ('a' - 'A'));
    if (backslashes && c == '\\') return '/';
    return c;
  }
  bool same(char a, char b) const noexcept { return a == b || canon(a) == canon(b); }
  bool separator(char c) const noexcept { return c == '/' || (backslashes && c == '\\'); }
  bool sameText(std::string_view path, std::size_t at, std::string_view text) const noexcept {
    if (path.size() < at || path.size() - at < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!same(path[at + i], text[i])) return false;
    return true;
  }
};

// Marks in `at[p]` (p from `from` to the path's end) whether `text` stands
// at p: a scan of the text at each position while it is short, the
// Knuth-Morris-Pratt automaton otherwise, so that the cost stays linear.
void occurrences(std::string_view path, std::size_t from, std::string_view text, const Bytes& b,
                 std::uint8_t* at) {
  const std::size_t n = path.size();
  for (std::size_t p = from; p <= n; ++p) at[p] = 0;
  if (text.empty()) {
    for (std::size_t p = from; p <= n; ++p) at[p] = 1;
    return;
  }
  if (text.size() <= 8) {
    const char first = b.canon(text[0]);
    for (std::size_t p = from; p + text.size() <= n; ++p)
      at[p] = b.canon(path[p]) == first && b.sameText(path, p, text);
    return;
  }
  std::vector<std::size_t> fail(text.size(), 0);
  for (std::size_t i = 1, k = 0; i < text.size(); ++i) {
    while (k > 0 && !b.same(text[i], text[k])) k = fail[k - 1];
    if (b.same(text[i], text[k])) ++k;
    fail[i] = k;
  }
  for (std::size_t p = from, k = 0; p < n; ++p) {
    while (k > 0 && !b.same(path[p], text[k])) k = fail[k - 1];
    if (b.same(path[p], text[k])) ++k;
    if (k == text.size()) {
      at[p + 1 - k] = 1;
      k = fail[k - 1];
    }
  }
}

// Rows of one byte per position, on the stack while they are small.
class Rows {
 public:
  Rows(std::size_t rows, std::size_t width) : width_(width) {
    if (rows * width > small_.size()) large_.resize(rows * width);
  }
  std::uint8_t* row(std::size_t k) noexcept {
    return (large_.empty() ? small_.data() : large_.data()) + k * width_;
  }

 private:
  std::size_t width_;
  std::array<std::uint8_t, 1024> small_;
  std::vector<std::uint8_t> large_;
};

bool matchOne(const SideView& pattern, std::string_view path, const Bytes& b, Capture* captures) {
  const std::string_view tail = pattern.tail(0);
  const std::size_t start = pattern.head.size();
  if (path.size() - start < tail.size()) return false;
  const std::size_t end = path.size() - tail.size();
  if (!b.sameText(path, end, tail)) return false;
  if (pattern.parts[0].wild == Wild::segment)
    for (std::size_t k = start; k < end; ++k)
      if (b.separator(path[k])) return false;
  if (captures != nullptr)
    captures[0] = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)};
  return true;
}

}  // namespace

bool matchPattern(const SideView& pattern, std::string_view path, bool fold, Capture* captures) {
  const Bytes b{fold, pattern.backslashes};
  if (!b.sameText(path, 0, pattern.head)) return false;
  const std::size_t start = pattern.head.size();
  const std::size_t parts = pattern.count;
  if (parts == 0) return path.size() == start;
  if (parts == 1) return matchOne(pattern, path, b, captures);
  const std::size_t n = path.size();
  // Most paths that fail, fail at the end.
  const std::string_view last = pattern.tail(parts - 1);
  if (n - start < last.size() || !b.sameText(path, n - last.size(), last)) return false;
  const std::size_t width = n + 1;
  // good[k][e]: wildcard k may end at e (its tail stands there and the
  // parts after it match the rest). Only the rows the captures need are
  // kept; without captures two suffice.
  Rows good(captures != nullptr ? parts : 1, width);
  Rows reach(2, width);  // reach[p]: the parts from k on match from p
  std::uint8_t* next = reach.row(0);
  std::uint8_t* here = reach.row(1);
  for (std::size_t p = start; p <= n; ++p) next[p] = p == n;
  for (std::size_t k = parts; k-- > 0;) {
    const SidePart& part = pattern.parts[k];
    const std::string_view tail = pattern.tail(k);
    std::uint8_t* g = good.row(captures != nullptr ? k : 0);
    occurrences(path, start, tail, b, g);
    for (std::size_t e = start; e <= n; ++e)
      g[e] = g[e] && e + tail.size() <= n && next[e + tail.size()];
    if (k == 0) {
      // Only the start matters for the first wildcard.
      bool found = false;
      for (std::size_t e = start; e <= n && !found; ++e) {
        found = g[e] != 0;
        if (!found && e < n && part.wild == Wild::segment && b.separator(path[e])) break;
      }
      if (!found) return false;
      break;
    }
    here[n] = g[n];
    for (std::size_t e = n; e-- > start;)
      here[e] = g[e] || ((part.wild == Wild::any || !b.separator(path[e])) && here[e + 1]);
    std::swap(here, next);
  }
  if (captures == nullptr) return true;
  std::size_t at = start;
  for (std::size_t k = 0; k < parts; ++k) {
    const SidePart& part = pattern.parts[k];
    std::size_t limit = n;
    if (part.wild == Wild::segment)
      for (std::size_t e = at; e < n; ++e)
        if (b.separator(path[e])) {
          limit = e;
          break;
        }
    const std::uint8_t* g = good.row(k);
    std::size_t end = limit;
    while (!g[end]) --end;  // found above: some end in [at, limit] is good
    captures[k] = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at)};
    at = end + part.tailLength;
  }
  return true;
}

std::string fillPattern(const SideView& target, const SideView& source, std::string_view path,
                        const Capture* bySlot) {
  std::size_t size = target.head.size();
  for (std::size_t k = 0; k < target.count; ++k)
    size += bySlot[target.parts[k].slot].length + target.parts[k].tailLength;
  std::string filled;
  filled.reserve(size);
  filled += target.head;
  const bool convert = source.backslashes != target.backslashes;
  const char from = target.backslashes ? '/' : '\\';
  const char to = target.backslashes ? '\\' : '/';
  for (std::size_t k = 0; k < target.count; ++k) {
    const Capture taken = bySlot[target.parts[k].slot];
    const std::size_t begin = filled.size();
    filled += path.substr(taken.begin, taken.length);
    if (convert)
      for (std::size_t c = begin; c < filled.size(); ++c)
        if (filled[c] == from) filled[c] = to;
    filled += target.tail(k);
  }
  return filled;
}

}  // namespace p4::detail

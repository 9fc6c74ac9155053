// SPDX-License-Identifier: MIT
// The disambiguated table: each line added after the exclusions that take
// from the earlier lines what it overrides.
#include "map_table.h"

#include <depotdump/map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "map_index.h"
#include "pattern.h"
#include "pattern_merge.h"

namespace p4::detail {

namespace {

// Which sides of the earlier lines a line takes for itself.
bool takesFiles(MapType type) noexcept { return type != MapType::ditto; }
bool takesPlaces(MapType type) noexcept { return type != MapType::overlay; }

std::vector<std::uint8_t> segmentOrder(const Pattern& pattern) {
  std::vector<std::uint8_t> order;
  for (const PatternPart& p : pattern.parts)
    if (p.wild == Wild::segment) order.push_back(p.slot);
  return order;
}

// `*` where the right side keeps the left's order of them, else `%%N`
// numbered in the left's order.
void writeWildcards(HeldLine& line) {
  const std::vector<std::uint8_t> leftOrder = segmentOrder(line.left);
  if (leftOrder == segmentOrder(line.right)) return;
  std::vector<std::uint8_t> number(line.wildcards, 0);
  for (std::size_t k = 0; k < leftOrder.size(); ++k)
    number[leftOrder[k]] = static_cast<std::uint8_t>(k + 1);
  for (Pattern* side : {&line.left, &line.right})
    for (PatternPart& p : side->parts)
      if (p.wild == Wild::segment) p.written = number[p.slot];
}

// An exclusion of paths of which one side is no path a view can name
// removes nothing that is translated.
void addExclusion(const Tokens& left, const Tokens& right, std::vector<HeldLine>& out) {
  if (!spellsWildcard(left) && !spellsWildcard(right))
    out.push_back(lineOfTokens(MapType::exclude, left, right));
}

}  // namespace

HeldLine lineOfTokens(MapType type, const Tokens& left, const Tokens& right) {
  HeldLine line;
  line.type = type;
  line.left = patternOf(left);
  line.right = patternOf(right);
  // Slots renumbered in the order of the left side.
  std::vector<std::uint8_t> renumbered(256, 0);
  std::uint8_t next = 0;
  for (PatternPart& p : line.left.parts) {
    renumbered[p.slot] = next;
    p.slot = next++;
  }
  for (PatternPart& p : line.right.parts) p.slot = renumbered[p.slot];
  line.wildcards = next;
  writeWildcards(line);
  return line;
}

void dropRepeatedLines(std::vector<HeldLine>& lines) {
  std::vector<HeldLine> kept;
  for (HeldLine& line : lines) {
    auto same = [&](const HeldLine& k) {
      return k.type == line.type && k.left == line.left && k.right == line.right;
    };
    if (std::none_of(kept.begin(), kept.end(), same)) kept.push_back(std::move(line));
  }
  lines.swap(kept);
}

bool MapTable::exclusionsFor(const HeldLine& earlier, const HeldLine& line, std::size_t& budget,
                             std::vector<HeldLine>& out) const {
  std::vector<Merged> merged;
  if (takesPlaces(line.type)) {
    if (!mergePatterns(earlier.right, line.right, fold_, budget, merged)) return false;
    for (const Merged& m : merged)
      addExclusion(substitute(earlier.left, m.tokens, m.first), m.tokens, out);
  }
  if (takesFiles(line.type)) {
    if (!mergePatterns(earlier.left, line.left, fold_, budget, merged)) return false;
    for (const Merged& m : merged)
      addExclusion(m.tokens, substitute(earlier.right, m.tokens, m.first), out);
  }
  return true;
}

bool MapTable::insert(HeldLine line) {
  std::vector<HeldLine> exclusions;
  std::size_t budget = kInsertSteps;
  for (const HeldLine& earlier : lines_) {
    if (earlier.type == MapType::exclude) continue;
    if (!exclusionsFor(earlier, line, budget, exclusions)) return false;
  }
  dropRepeatedLines(exclusions);
  lines_.reserve(lines_.size() + exclusions.size() + 1);
  for (HeldLine& e : exclusions) lines_.push_back(std::move(e));
  if (line.type != MapType::exclude) lines_.push_back(std::move(line));
  return true;
}

void MapTable::append(HeldLine line) { lines_.push_back(std::move(line)); }

void MapTable::index() {
  std::vector<std::string_view> left, right;
  left.reserve(lines_.size());
  right.reserve(lines_.size());
  for (const HeldLine& line : lines_) {
    left.push_back(line.left.head);
    right.push_back(line.right.head);
  }
  leftIndex_.build(left, fold_);
  rightIndex_.build(right, fold_);
}

}  // namespace p4::detail

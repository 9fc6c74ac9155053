// SPDX-License-Identifier: MIT
// Reversing a map, and joining two: each pair of held lines merged where
// the first's right side meets the second's left.
#include <depotdump/map.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "common/error_constant.h"
#include "map_table.h"
#include "pattern_merge.h"

namespace p4 {

namespace {

using detail::HeldLine;

MapType reversedType(MapType type) noexcept {
  if (type == MapType::overlay) return MapType::ditto;
  if (type == MapType::ditto) return MapType::overlay;
  return type;
}

MapType joinedType(MapType first, MapType second) noexcept {
  if (first == MapType::exclude || second == MapType::exclude) return MapType::exclude;
  return first != MapType::include ? first : second;
}

// Appends the lines that join `a` with `b`; false when they combine in
// more ways than are tried.
bool joinLines(const HeldLine& a, const HeldLine& b, std::size_t& budget,
               detail::MapTable& joined) {
  std::vector<detail::Merged> merged;
  if (!detail::mergePatterns(a.right, b.left, joined.fold(), budget, merged)) return false;
  std::vector<HeldLine> lines;
  for (const detail::Merged& m : merged) {
    const detail::Tokens left = detail::substitute(a.left, m.tokens, m.first);
    const detail::Tokens right = detail::substitute(b.right, m.tokens, m.second);
    // A side that is no path a view can name joins nothing translated.
    if (detail::spellsWildcard(left) || detail::spellsWildcard(right)) continue;
    lines.push_back(detail::lineOfTokens(joinedType(a.type, b.type), left, right));
  }
  detail::dropRepeatedLines(lines);
  for (HeldLine& line : lines) joined.append(std::move(line));
  return true;
}

}  // namespace

Map Map::Reverse() const {
  Map reversed(case_);
  if (!table_) return reversed;
  detail::MapTable& table = reversed.changeable();
  for (const HeldLine& line : table_->lines()) {
    HeldLine swapped = line;
    std::swap(swapped.left, swapped.right);
    swapped.type = reversedType(line.type);
    table.append(std::move(swapped));
  }
  table.index();
  return reversed;
}

MapResult Map::JoinChecked(const Map& first, MapDirection firstDirection, const Map& second,
                           MapDirection secondDirection) {
  const Map a = firstDirection == MapDirection::leftToRight ? first : first.Reverse();
  const Map b = secondDirection == MapDirection::leftToRight ? second : second.Reverse();
  const MapCase caseMode = a.case_ == MapCase::insensitive || b.case_ == MapCase::insensitive
                               ? MapCase::insensitive
                               : MapCase::sensitive;
  Map joined(caseMode);
  if (!a.table_ || !b.table_) return {std::move(joined), {}};
  detail::MapTable& table = joined.changeable();
  std::size_t budget = detail::kJoinSteps;
  for (const HeldLine& x : a.table_->lines())
    for (const HeldLine& y : b.table_->lines()) {
      if (x.type == MapType::exclude && y.type == MapType::exclude) continue;
      if (!joinLines(x, y, budget, table))
        return {Map(caseMode),
                detail::ErrorMaker::withText(
                    ErrorKind::badView,
                    "join: lines combine in more ways than are tried (too many wildcards)")};
    }
  table.index();
  return {std::move(joined), {}};
}

Map Map::Join(const Map& first, MapDirection firstDirection, const Map& second,
              MapDirection secondDirection) {
  return JoinChecked(first, firstDirection, second, secondDirection).map;
}

Map Map::Join(const Map& first, const Map& second) {
  return Join(first, MapDirection::leftToRight, second, MapDirection::leftToRight);
}

}  // namespace p4

// SPDX-License-Identifier: MIT
// Reversing a map, and joining two: a joined map holds the two maps, each
// read in its direction, and translates through one and then the other.
#include <depotdump/map.h>

#include <cstddef>
#include <utility>

#include "map_table.h"

namespace p4 {

namespace {

using detail::HeldLine;

MapType reversedType(MapType type) noexcept {
  if (type == MapType::overlay) return MapType::ditto;
  if (type == MapType::ditto) return MapType::overlay;
  return type;
}

}  // namespace

Map Map::Reverse() const {
  Map reversed(case_);
  if (!table_) return reversed;
  detail::MapTable& table = reversed.changeable();
  if (const detail::JoinedMaps* maps = table_->joined())
    table.joinOf({maps->second.Reverse(), maps->first.Reverse()});
  for (std::size_t k = 0; k < table_->size(); ++k) {
    HeldLine swapped = table_->held(k);
    std::swap(swapped.left, swapped.right);
    swapped.type = reversedType(swapped.type);
    table.append(swapped);
  }
  table.trim();
  return reversed;
}

MapResult Map::JoinChecked(const Map& first, MapDirection firstDirection, const Map& second,
                           MapDirection secondDirection) {
  return {Join(first, firstDirection, second, secondDirection), {}};
}

Map Map::Join(const Map& first, MapDirection firstDirection, const Map& second,
              MapDirection secondDirection) {
  const MapCase caseMode =
      first.case_ == MapCase::insensitive || second.case_ == MapCase::insensitive
          ? MapCase::insensitive
          : MapCase::sensitive;
  Map joined(caseMode);
  if (first.Empty() || second.Empty()) return joined;
  joined.changeable().joinOf(
      {firstDirection == MapDirection::leftToRight ? first : first.Reverse(),
       secondDirection == MapDirection::leftToRight ? second : second.Reverse()});
  return joined;
}

Map Map::Join(const Map& first, const Map& second) {
  return Join(first, MapDirection::leftToRight, second, MapDirection::leftToRight);
}

}  // namespace p4

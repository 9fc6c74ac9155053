// SPDX-License-Identifier: MIT
// Translating a path by the rule, on the lines as given: the lines whose
// literal start the path begins with, from the last back, until one that
// takes the path's side from the lines before it; each of them maps the
// path unless a later line takes the place it gives. A joined map's two
// maps, which stand before its own lines, translate in turn.
#include <depotdump/map.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "map_index.h"
#include "map_table.h"
#include "match.h"
#include "pattern.h"

namespace p4 {

namespace {

using detail::Capture;
using detail::MapTable;

// A path that holds a wildcard (`...`, `*`, `%%N`), or is `//` or begins
// `///`, names no single file a view can name.
bool namesOneFile(std::string_view path) noexcept {
  if (path == "//" || path.starts_with("///")) return false;
  const std::size_t n = path.size();
  for (std::size_t at = 0; at < n; ++at) {
    const char c = path[at];
    if (c == '*') return false;
    if (c == '.' && at + 2 < n && path[at + 1] == '.' && path[at + 2] == '.') return false;
    if (c == '%' && at + 2 < n && path[at + 1] == '%' && path[at + 2] >= '0' && path[at + 2] <= '9')
      return false;
  }
  return true;
}

// One place a path maps to: by a line of the map's own (its type), or by
// the two maps a joined map joins.
struct Found {
  std::string place;
  bool wins = false;  // a plain line, one that wins over the earlier, the join's Translate
};

// Whether a line of `later` after line `after` (any, when it is negative)
// takes `place` on `side`.
bool takenBy(const MapTable& table, detail::Candidates& later, std::string_view place,
             MapDirection side, std::int64_t after) {
  for (std::uint32_t j = 0; later.next(j) && static_cast<std::int64_t>(j) > after;)
    if (detail::takesSide(table.type(j), side) &&
        detail::matchPattern(table.side(j, side), place, table.fold(), nullptr))
      return true;
  return false;
}

// Whether any line takes `place` on `side`.
bool takenByAny(const MapTable& table, std::string_view place, MapDirection side) {
  detail::Candidates later(table.indexOf(side), table.text(), place);
  return takenBy(table, later, place, side, -1);
}

// Whether a line after line `after` takes `place`, which that line gave
// on `side` (so it begins with the line's literal start there).
bool takenLater(const MapTable& table, std::string_view place, MapDirection side,
                std::uint32_t after) {
  const detail::MapIndex& index = table.indexOf(side);
  if (!index.trimmed()) {
    detail::Candidates later(index, table.text(), place);
    return takenBy(table, later, place, side, after);
  }
  const detail::SideView start = table.side(after, side);
  detail::Candidates later(index, table.text(), place, start.node, start.head.size());
  return takenBy(table, later, place, side, after);
}

// Adds `place` to `places` unless it is there already.
void addOnce(std::vector<std::string>& places, std::unordered_set<std::string>& seen,
             std::string place) {
  constexpr std::size_t kScanned = 16;
  if (places.size() < kScanned) {
    if (std::find(places.begin(), places.end(), place) != places.end()) return;
  } else {
    if (seen.empty()) seen.insert(places.begin(), places.end());
    if (!seen.insert(place).second) return;
  }
  places.push_back(std::move(place));
}

// Every place a map gives a path, in view order, and which of them
// Translate gives.
struct Places {
  std::vector<std::string> all;
  std::size_t primary = 0;
};
Places placesOfMap(const Map& map, std::string_view path, MapDirection from);

// What the two maps of a join give, read from `from`: each place of the
// one read first, in its order, through the other; `primary` is the other's
// Translate of the first's.
std::vector<std::string> throughBoth(const detail::JoinedMaps& maps, std::string_view path,
                                     MapDirection from, std::optional<std::string>& primary) {
  const bool forth = from == MapDirection::leftToRight;
  const Places between = placesOfMap(forth ? maps.first : maps.second, path, from);
  std::vector<std::string> places;
  std::unordered_set<std::string> seen;
  for (std::size_t k = 0; k < between.all.size(); ++k) {
    Places last = placesOfMap(forth ? maps.second : maps.first, between.all[k], from);
    if (k == between.primary && !last.all.empty()) primary = last.all[last.primary];
    for (std::string& place : last.all) addOnce(places, seen, std::move(place));
  }
  return places;
}

// Every place the table maps `path` to, in view order (the join's first).
std::vector<Found> placesOf(const MapTable& table, std::string_view path, MapDirection from) {
  const MapDirection to = detail::otherDirection(from);
  std::vector<Found> own;
  std::array<Capture, detail::kMaxWildcards> captures{}, bySlot{};
  detail::Candidates candidates(table.indexOf(from), table.text(), path);
  bool taken = false;
  for (std::uint32_t j = 0; !taken && candidates.next(j);) {
    const MapType type = table.type(j);
    const detail::SideView source = table.side(j, from);
    if (type == MapType::exclude) {
      taken = detail::matchPattern(source, path, table.fold(), nullptr);
      continue;
    }
    if (!detail::matchPattern(source, path, table.fold(), captures.data())) continue;
    taken = detail::takesSide(type, from);
    for (std::size_t k = 0; k < source.count; ++k) bySlot[source.parts[k].slot] = captures[k];
    std::string place = detail::fillPattern(table.side(j, to), source, path, bySlot.data());
    // A place that spells a wildcard is no file.
    if (namesOneFile(place) && !takenLater(table, place, to, j))
      own.push_back({std::move(place), type == MapType::include || table.wins(j)});
  }
  if (taken || table.joined() == nullptr) {
    std::reverse(own.begin(), own.end());
    return own;
  }
  std::vector<Found> found;
  std::optional<std::string> primary;
  for (std::string& place : throughBoth(*table.joined(), path, from, primary))
    if (!takenByAny(table, place, to)) {
      const bool wins = place == primary;
      found.push_back({std::move(place), wins});
    }
  found.insert(found.end(), std::make_move_iterator(own.rbegin()),
               std::make_move_iterator(own.rend()));
  return found;
}

// Where in `found` the place Translate gives stands: that of the last line
// that is plain or wins (for the join, what it translates to), or the
// first when there is none.
std::size_t primaryOf(const std::vector<Found>& found) {
  for (std::size_t k = found.size(); k-- > 0;)
    if (found[k].wins) return k;
  return 0;
}

Places placesOfMap(const Map& map, std::string_view path, MapDirection from) {
  Places places;
  const MapTable* table = detail::MapAccess::table(map);
  if (table == nullptr || !namesOneFile(path)) return places;
  std::vector<Found> found = placesOf(*table, path, from);
  places.primary = primaryOf(found);
  places.all.reserve(found.size());
  for (Found& f : found) places.all.push_back(std::move(f.place));
  return places;
}

}  // namespace

std::optional<std::string> Map::Translate(std::string_view path, MapDirection direction) const {
  const MapTable* table = detail::MapAccess::table(*this);
  if (table == nullptr || !namesOneFile(path)) return std::nullopt;
  std::vector<Found> found = placesOf(*table, path, direction);
  if (found.empty()) return std::nullopt;
  return std::move(found[primaryOf(found)].place);
}

std::vector<std::string> Map::TranslateAll(std::string_view path, MapDirection direction) const {
  return placesOfMap(*this, path, direction).all;
}

bool Map::Includes(std::string_view path, MapDirection direction) const {
  return Translate(path, direction).has_value();
}

}  // namespace p4

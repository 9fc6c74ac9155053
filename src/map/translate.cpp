// SPDX-License-Identifier: MIT
// Translating a path through the held lines: the lines whose literal start
// the path begins with, from the last back, each kept unless a later
// exclusion matches both the path and where the line puts it.
#include <depotdump/map.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map_index.h"
#include "map_table.h"
#include "pattern.h"

namespace p4 {

namespace {

using detail::Capture;
using detail::HeldLine;
using detail::MapTable;

// A path that holds a wildcard (`...`, `*`, `%%N`), or is `//` or begins
// `///`, names no single file a view can name.
bool namesOneFile(std::string_view path) noexcept {
  if (path == "//" || path.starts_with("///")) return false;
  for (std::size_t at = 0; at < path.size(); ++at)
    if (path.compare(at, 3, "...") == 0 || path[at] == '*' ||
        (path.compare(at, 2, "%%") == 0 && at + 2 < path.size() && path[at + 2] >= '0' &&
         path[at + 2] <= '9'))
      return false;
  return true;
}

// Calls `take` with each place `path` maps to, from the last line back,
// until it returns false.
template <class Take>
void translations(const MapTable& table, std::string_view path, MapDirection from, Take take) {
  if (!namesOneFile(path)) return;
  detail::LineList candidates;
  table.indexOf(from).candidates(path, table.fold(), candidates);
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  // The exclusions that match the path, each later than the line at hand.
  detail::LineList excluding;
  // A joined line may hold more wildcards than a side may be given.
  std::array<Capture, 2 * detail::kMaxWildcards> shortCaptures{}, shortBySlot{};
  std::vector<Capture> longCaptures, longBySlot;
  for (std::uint32_t index : candidates) {
    const HeldLine& line = table.lines()[index];
    const detail::Pattern& source = line.side(from);
    Capture* captures = shortCaptures.data();
    Capture* bySlot = shortBySlot.data();
    if (line.wildcards > shortCaptures.size()) {
      longCaptures.resize(line.wildcards);
      longBySlot.resize(line.wildcards);
      captures = longCaptures.data();
      bySlot = longBySlot.data();
    }
    if (line.type == MapType::exclude) {
      if (detail::matchPattern(source, path, table.fold(), nullptr)) excluding.push(index);
      continue;
    }
    if (!detail::matchPattern(source, path, table.fold(), captures)) continue;
    for (std::size_t k = 0; k < source.parts.size(); ++k)
      bySlot[source.parts[k].slot] = captures[k];
    std::string place = detail::fillPattern(line.otherSide(from), path, bySlot);
    const bool removed = std::any_of(excluding.begin(), excluding.end(), [&](std::uint32_t x) {
      return detail::matchPattern(table.lines()[x].otherSide(from), place, table.fold(), nullptr);
    });
    // A place that spells a wildcard is no file.
    if (!removed && namesOneFile(place) && !take(std::move(place))) return;
  }
}

}  // namespace

std::optional<std::string> Map::Translate(std::string_view path, MapDirection direction) const {
  std::optional<std::string> place;
  if (!table_) return place;
  translations(*table_, path, direction, [&](std::string p) {
    place = std::move(p);
    return false;
  });
  return place;
}

std::vector<std::string> Map::TranslateAll(std::string_view path, MapDirection direction) const {
  std::vector<std::string> places;
  if (!table_) return places;
  translations(*table_, path, direction, [&](std::string p) {
    places.push_back(std::move(p));
    return true;
  });
  std::reverse(places.begin(), places.end());
  return places;
}

bool Map::Includes(std::string_view path, MapDirection direction) const {
  return Translate(path, direction).has_value();
}

}  // namespace p4

// SPDX-License-Identifier: MIT
// The table a Map holds: its lines after disambiguation, each with its
// type and both sides, and the index of their literal starts that
// translation walks.
#ifndef DEPOTDUMP_MAP_MAP_TABLE_H
#define DEPOTDUMP_MAP_MAP_TABLE_H

#include <depotdump/error.h>
#include <depotdump/map.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "map_index.h"
#include "pattern.h"
#include "pattern_merge.h"

namespace p4::detail {

struct HeldLine {
  MapType type = MapType::include;
  Pattern left;
  Pattern right;
  std::uint8_t wildcards = 0;  // slots 0 to wildcards - 1 on each side

  const Pattern& side(MapDirection from) const noexcept {
    return from == MapDirection::leftToRight ? left : right;
  }
  const Pattern& otherSide(MapDirection from) const noexcept {
    return from == MapDirection::leftToRight ? right : left;
  }
};

class MapTable {
 public:
  explicit MapTable(bool fold) noexcept : fold_(fold) {}

  // Adds a line after the others, preceded by the exclusions that take
  // from the earlier lines what it overrides (an exclusion is held only as
  // those). False, and the table unchanged, when a line combines with an
  // earlier one in more ways than are tried.
  bool insert(HeldLine line);
  // Adds a line as it is, with no exclusions before it: a line of a table
  // that is already disambiguated.
  void append(HeldLine line);
  // Builds the index; call after the last insert or append.
  void index();

  const std::vector<HeldLine>& lines() const noexcept { return lines_; }
  const MapIndex& indexOf(MapDirection from) const noexcept {
    return from == MapDirection::leftToRight ? leftIndex_ : rightIndex_;
  }
  bool fold() const noexcept { return fold_; }

 private:
  bool exclusionsFor(const HeldLine& earlier, const HeldLine& line, std::size_t& budget,
                     std::vector<HeldLine>& out) const;

  bool fold_;
  std::vector<HeldLine> lines_;
  MapIndex leftIndex_;
  MapIndex rightIndex_;
};

// A line of two sides made of merged tokens, its wildcards renumbered in
// the order of the left side and written `%%N` when the right reorders them.
HeldLine lineOfTokens(MapType type, const Tokens& left, const Tokens& right);

// Drops the repeats of a line. An exclusion that another one covers is
// kept: it removes what one line maps, through that line's wildcards, and
// a join carries it through them.
void dropRepeatedLines(std::vector<HeldLine>& lines);

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_MAP_TABLE_H

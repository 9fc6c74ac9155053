// SPDX-License-Identifier: MIT
// The table a Map holds: its lines as they were given, each with its type
// and both sides, the index of their literal starts on each side, and,
// for a joined map, the two maps it joins (before every line of its own).
#ifndef DEPOTDUMP_MAP_MAP_TABLE_H
#define DEPOTDUMP_MAP_MAP_TABLE_H

#include <depotdump/error.h>
#include <depotdump/map.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
  // Where several lines map one path, whether this one's place is the one
  // Translate gives over the earlier ones': an overlay's, and a ditto's
  // that Reverse made of an overlay (so that the reversed map translates
  // as the map did the other way).
  bool wins = false;

  const Pattern& side(MapDirection from) const noexcept {
    return from == MapDirection::leftToRight ? left : right;
  }
  const Pattern& otherSide(MapDirection from) const noexcept {
    return from == MapDirection::leftToRight ? right : left;
  }
};

// Which side a line takes from the earlier lines: a line that is no ditto
// takes its files (left), one that is no overlay its places (right).
inline bool takesSide(MapType type, MapDirection side) noexcept {
  return side == MapDirection::leftToRight ? type != MapType::ditto : type != MapType::overlay;
}

inline MapDirection otherDirection(MapDirection d) noexcept {
  return d == MapDirection::leftToRight ? MapDirection::rightToLeft : MapDirection::leftToRight;
}

// Two maps joined, each already read in the direction the join reads it.
struct JoinedMaps {
  Map first;
  Map second;
};

// One wildcard of a held side and the literal text after it (in the
// table's text).
struct SidePart {
  std::uint32_t tailBegin = 0, tailLength = 0;
  Wild wild = Wild::any;
  std::uint8_t slot = 0;
  std::uint8_t written = kWrittenPlain;
};

// One side of a held line: its literal start in the table's text, and its
// wildcards among the table's parts.
struct SideRecord {
  std::uint32_t begin = 0, headLength = 0;
  std::uint32_t partsBegin = 0;
  // Once the table is trimmed, the node of the side's index its literal
  // start ends at.
  std::uint32_t node = 0;
  std::uint8_t partCount = 0;
  bool backslashes = false;
};

struct LineRecord {
  SideRecord left, right;
  MapType type = MapType::include;
  bool wins = false;
};

// A side as matching reads it.
struct SideView {
  std::string_view head;
  const SidePart* parts = nullptr;
  std::size_t count = 0;
  const char* text = nullptr;
  std::uint32_t node = 0;
  bool backslashes = false;

  std::string_view tail(std::size_t k) const noexcept {
    return {text + parts[k].tailBegin, parts[k].tailLength};
  }
};

class MapTable {
 public:
  explicit MapTable(bool fold) : fold_(fold), leftIndex_(fold), rightIndex_(fold) {}

  // Adds a line after the others; a line whose sides are one (a one-sided
  // line) holds its text once.
  void append(const HeldLine& line);
  // Makes the table the join of two maps; only while it has no lines.
  void joinOf(JoinedMaps maps) { joined_ = std::make_shared<const JoinedMaps>(std::move(maps)); }
  // Gives back what a table built line by line holds spare.
  void trim();

  std::size_t size() const noexcept { return lines_.size(); }
  MapType type(std::size_t line) const noexcept { return lines_[line].type; }
  bool wins(std::size_t line) const noexcept { return lines_[line].wins; }
  SideView side(std::size_t line, MapDirection from) const noexcept {
    const LineRecord& l = lines_[line];
    return viewOf(from == MapDirection::leftToRight ? l.left : l.right);
  }
  // The line with its sides as patterns, as disambiguating and reversing
  // take it.
  HeldLine held(std::size_t line) const;

  const JoinedMaps* joined() const noexcept { return joined_.get(); }
  const MapIndex& indexOf(MapDirection from) const noexcept {
    return from == MapDirection::leftToRight || oneIndex_ ? leftIndex_ : rightIndex_;
  }
  std::string_view text() const noexcept { return text_; }
  bool fold() const noexcept { return fold_; }
  std::size_t lineBytes() const noexcept { return text_.size(); }

 private:
  SideRecord record(const Pattern& pattern);
  SideView viewOf(const SideRecord& side) const noexcept {
    return {std::string_view(text_).substr(side.begin, side.headLength),
            parts_.data() + side.partsBegin,
            side.partCount,
            text_.data(),
            side.node,
            side.backslashes};
  }
  Pattern pattern(const SideRecord& side) const;

  bool fold_;
  std::string text_;
  std::vector<SidePart> parts_;
  std::vector<LineRecord> lines_;
  MapIndex leftIndex_;
  MapIndex rightIndex_;
  // While every line's sides are one (a protections table, a label view),
  // the left index serves both sides.
  bool oneIndex_ = true;
  std::shared_ptr<const JoinedMaps> joined_;
};

// The table of a map (null for an empty one).
struct MapAccess {
  static const MapTable* table(const Map& map) noexcept { return map.table_.get(); }
};

// The most lines Map::Lines gives, and the steps the merges that make them
// may walk: a fixed allowance and so many per byte of the lines given.
constexpr std::size_t kMostHeldLines = 1'000'000;
constexpr std::size_t kMergeSteps = 10'000'000;
constexpr std::size_t kMergeStepsPerByte = 4;

// The lines a table holds disambiguated, as Map::Lines gives them: each
// line preceded by exclusions of what it takes from the earlier ones, a
// join's lines merged pair by pair. False, with the reason, when making
// them would pass `steps` or kMostHeldLines.
bool disambiguated(const MapTable* table, std::size_t& steps, std::vector<HeldLine>& out,
                   std::string& why);

// A line of two sides made of merged tokens, its wildcards renumbered in
// the order of the left side and written `%%N` when the right reorders them.
HeldLine lineOfTokens(MapType type, const Tokens& left, const Tokens& right);

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_MAP_TABLE_H

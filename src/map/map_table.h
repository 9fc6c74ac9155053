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
// table's store).
struct SidePart {
  std::uint32_t tailBegin = 0, tailLength = 0;
  Wild wild = Wild::any;
  std::uint8_t slot = 0;
  std::uint8_t written = kWrittenPlain;
};

// One side of a held line: where its literal start and its wildcards lie
// in the table's store.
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

// Where a table keeps its lines: a store of cache lines, so that a
// line's block (below) can be laid out within one of them. The store
// grows without its bytes being cleared first: each is written before it
// is read, but for the padding between blocks, which is never read.
struct alignas(64) CacheLine {
  CacheLine() noexcept {}  // the bytes left unset
  char bytes[64];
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
  // A line as the indexes give it: where its block begins in the store,
  // which grows with the line's number.
  MapType type(std::uint32_t line) const noexcept { return recordAt(line).type; }
  bool wins(std::uint32_t line) const noexcept { return recordAt(line).wins; }
  SideView side(std::uint32_t line, MapDirection from) const noexcept {
    const LineRecord& l = recordAt(line);
    return viewOf(from == MapDirection::leftToRight ? l.left : l.right);
  }
  // The line with its sides as patterns, as disambiguating and reversing
  // take it.
  HeldLine held(std::size_t line) const;

  const JoinedMaps* joined() const noexcept { return joined_.get(); }
  const MapIndex& indexOf(MapDirection from) const noexcept {
    return from == MapDirection::leftToRight || oneIndex_ ? leftIndex_ : rightIndex_;
  }
  // The store, in which the indexes' keys (the lines' literal starts) lie.
  std::string_view text() const noexcept { return {store(), used_}; }
  bool fold() const noexcept { return fold_; }
  // The bytes of the lines' sides (a one-sided line's once).
  std::size_t lineBytes() const noexcept { return lineBytes_; }

 private:
  const char* store() const noexcept { return reinterpret_cast<const char*>(store_.data()); }
  char* store() noexcept { return reinterpret_cast<char*>(store_.data()); }
  const LineRecord& recordAt(std::uint32_t block) const noexcept {
    return *reinterpret_cast<const LineRecord*>(store() + block);
  }
  const LineRecord& record(std::size_t number) const noexcept { return recordAt(lines_[number]); }
  // Room for a block of `size` bytes after the others, within one cache
  // line when it fits in one; gives its offset.
  std::uint32_t place(std::size_t size);
  // Writes a side's parts at `part` and its text at `text`, moving both on.
  SideRecord writeSide(const Pattern& pattern, std::uint32_t& part, std::uint32_t& text);
  SideView viewOf(const SideRecord& side) const noexcept {
    return {std::string_view(store() + side.begin, side.headLength),
            reinterpret_cast<const SidePart*>(store() + side.partsBegin),
            side.partCount,
            store(),
            side.node,
            side.backslashes};
  }
  Pattern pattern(const SideRecord& side) const;

  bool fold_;
  // Per line, one block: its record, its sides' parts, then their text
  // (each literal start followed by the tails), so that a line the walk
  // gives costs one or two cache lines where three arrays cost up to five.
  std::vector<CacheLine> store_;
  std::size_t used_ = 0;
  std::size_t lineBytes_ = 0;
  // Per line, where its block begins.
  std::vector<std::uint32_t> lines_;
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

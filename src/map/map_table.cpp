// SPDX-License-Identifier: MIT
// The table of lines as given, and the disambiguated lines made from it on
// demand: each line after the exclusions that take from the earlier lines
// what it overrides, and a join's lines merged pair by pair.
#include "map_table.h"

#include <depotdump/map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "map_index.h"
#include "pattern.h"
#include "pattern_merge.h"

namespace p4::detail {

namespace {

// Stores map lines as packed blocks and turns them into disambiguated lines on request. append
// lays a line out in the store and enters its literal starts in the side indexes; trim then
// compacts both and records the index nodes in the lines. disambiguated first builds a join's
// lines, calling itself for the two maps joined, then adds the table's own lines in order, each
// after the exclusions it imposes on lines already held. One `steps` count runs through all the
// merging, and a failure ends the work at once.
std::vector<std::uint8_t> segmentOrder(const Pattern& pattern) {
  std::vector<std::uint8_t> order;
  for (const PatternPart& p : pattern.parts)
    if (p.wild == Wild::segment) order.push_back(p.slot);
  return order;
}

// `*` where the right side keeps the left's order of them, else `%%N`
// numbered in the left's order.
void writeWildcards(HeldLine& line) {
  // Slots index `number`, so line.wildcards must already be set and above every slot. Left slots
  // 0, 1 with right slots 1, 0 are written 1, 2 and 2, 1.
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

// Drops the repeats of a line. An exclusion that another one covers is
// kept: it removes what one line maps, through that line's wildcards, and
// a join carries it through them.
void dropRepeatedLines(std::vector<HeldLine>& lines) {
  std::vector<HeldLine> kept;
  for (HeldLine& line : lines) {
    auto same = [&](const HeldLine& k) {
      return k.type == line.type && k.left == line.left && k.right == line.right;
    };
    // The first of equal lines stays, so the order of those kept does not change.
    if (std::none_of(kept.begin(), kept.end(), same)) kept.push_back(std::move(line));
  }
  lines.swap(kept);
}

// Merges the sides that `line` takes and rewrites each overlap through the earlier line's
// wildcards. After `//depot/... //ws/...`, the line `//depot/a/... //ws/b/...` needs two
// exclusions: `//depot/b/... //ws/b/...` for its places and `//depot/a/... //ws/a/...` for its
// files. An overlay gives only the second kind, a ditto only the first.
bool exclusionsFor(const HeldLine& earlier, const HeldLine& line, bool fold, std::size_t& steps,
                   std::vector<HeldLine>& out) {
  std::vector<Merged> merged;
  if (takesSide(line.type, MapDirection::rightToLeft)) {
    if (!mergePatterns(earlier.right, line.right, fold, steps, merged)) return false;
    for (const Merged& m : merged)
      addExclusion(substitute(earlier.left, m.tokens, m.first), m.tokens, out);
  }
  if (takesSide(line.type, MapDirection::leftToRight)) {
    if (!mergePatterns(earlier.left, line.left, fold, steps, merged)) return false;
    for (const Merged& m : merged)
      addExclusion(m.tokens, substitute(earlier.right, m.tokens, m.first), out);
  }
  return true;
}

// Adds `line` after `held`, preceded by the exclusions it needs.
bool insertHeld(const HeldLine& line, bool fold, std::size_t& steps, std::vector<HeldLine>& held) {
  // Collected apart, because pushing to `held` inside the loop over it could invalidate its
  // iterators.
  std::vector<HeldLine> exclusions;
  for (const HeldLine& earlier : held) {
    if (earlier.type == MapType::exclude) continue;
    if (!exclusionsFor(earlier, line, fold, steps, exclusions)) return false;
  }
  dropRepeatedLines(exclusions);
  for (HeldLine& e : exclusions) held.push_back(std::move(e));
  // An excluding line is not held itself: the exclusions just added carry its effect, and with no
  // earlier line to take from it adds nothing.
  if (line.type != MapType::exclude) held.push_back(line);
  // Tested after the lines are in, so that disambiguated can tell from the size which limit was
  // passed.
  return held.size() <= kMostHeldLines;
}

// An exclusion on either side wins; otherwise the first type that is not include does, so include
// with overlay gives overlay, and overlay with ditto gives overlay.
MapType joinedType(MapType first, MapType second) noexcept {
  if (first == MapType::exclude || second == MapType::exclude) return MapType::exclude;
  return first != MapType::include ? first : second;
}

// Appends the lines that join `a` with `b`.
bool joinLines(const HeldLine& a, const HeldLine& b, bool fold, std::size_t& steps,
               std::vector<HeldLine>& joined) {
  std::vector<Merged> merged;
  // The right side of `a` meets the left side of `b`. Each merged path binds the wildcards of
  // both, m.first filling in a's left side and m.second b's right.
  if (!mergePatterns(a.right, b.left, fold, steps, merged)) return false;
  std::vector<HeldLine> lines;
  for (const Merged& m : merged) {
    const Tokens left = substitute(a.left, m.tokens, m.first);
    const Tokens right = substitute(b.right, m.tokens, m.second);
    // A side that is no path a view can name joins nothing translated.
    if (spellsWildcard(left) || spellsWildcard(right)) continue;
    lines.push_back(lineOfTokens(joinedType(a.type, b.type), left, right));
  }
  dropRepeatedLines(lines);
  for (HeldLine& line : lines) joined.push_back(std::move(line));
  return joined.size() <= kMostHeldLines;
}

bool joinedLines(const JoinedMaps& maps, std::size_t& steps, std::vector<HeldLine>& out,
                 std::string& why) {
  std::vector<HeldLine> first, second;
  // Both maps draw on the caller's `steps`, and a reason set in either call is passed up as it is.
  if (!disambiguated(MapAccess::table(maps.first), steps, first, why) ||
      !disambiguated(MapAccess::table(maps.second), steps, second, why))
    return false;
  out.reserve(first.size());
  // One map that ignores case is enough to make the whole join ignore it.
  const bool fold = maps.first.caseMode() == MapCase::insensitive ||
                    maps.second.caseMode() == MapCase::insensitive;
  for (const HeldLine& x : first)
    for (const HeldLine& y : second) {
      if (x.type == MapType::exclude && y.type == MapType::exclude) continue;
      if (!joinLines(x, y, fold, steps, out)) return false;
    }
  return true;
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
  // Left slots 3, 1 have become 0, 1, so right slots 1, 3 become 1, 0. This relies on each right
  // slot also occurring on the left.
  for (PatternPart& p : line.right.parts) p.slot = renumbered[p.slot];
  line.wildcards = next;
  writeWildcards(line);
  return line;
}

namespace {

// Counts the bytes writeSide copies for a side, so that append can make room before anything is
// written.
std::size_t textBytes(const Pattern& pattern) {
  std::size_t bytes = pattern.head.size();
  for (const PatternPart& p : pattern.parts) bytes += p.tail.size();
  return bytes;
}

}  // namespace

std::uint32_t MapTable::place(std::size_t size) {
  constexpr std::size_t kLine = sizeof(CacheLine);
  // With used_ 50, an alignment of 4 and a size of 60, `at` becomes 52; the block would cross byte
  // 64, so it moves to 64 and used_ ends at 124. A block larger than a cache line is only aligned.
  std::size_t at = (used_ + alignof(LineRecord) - 1) / alignof(LineRecord) * alignof(LineRecord);
  if (size <= kLine && at % kLine + size > kLine) at += kLine - at % kLine;
  used_ = at + size;
  // Growing may move the store, so blocks are kept as offsets, and pointers or views taken earlier
  // must not be used afterwards.
  if (store_.size() * kLine < used_) store_.resize((used_ + kLine - 1) / kLine);
  return static_cast<std::uint32_t>(at);
}

// `part` and `text` are offsets that run on from the left side to the right, so the two sides of a
// line share one block without overlapping.
SideRecord MapTable::writeSide(const Pattern& pattern, std::uint32_t& part, std::uint32_t& text) {
  SideRecord side;
  side.begin = text;
  side.headLength = static_cast<std::uint32_t>(pattern.head.size());
  side.partsBegin = part;
  side.partCount = static_cast<std::uint8_t>(pattern.parts.size());
  side.backslashes = pattern.backslashes;
  std::memcpy(store() + text, pattern.head.data(), pattern.head.size());
  text += side.headLength;
  for (const PatternPart& p : pattern.parts) {
    const SidePart written{text, static_cast<std::uint32_t>(p.tail.size()), p.wild, p.slot,
                           p.written};
    std::memcpy(store() + part, &written, sizeof written);
    part += sizeof written;
    std::memcpy(store() + text, p.tail.data(), p.tail.size());
    text += written.tailLength;
  }
  return side;
}

Pattern MapTable::pattern(const SideRecord& side) const {
  const SideView view = viewOf(side);
  Pattern pattern;
  pattern.head = view.head;
  pattern.backslashes = side.backslashes;
  for (std::size_t k = 0; k < view.count; ++k)
    pattern.parts.push_back(
        {view.parts[k].wild, view.parts[k].slot, view.parts[k].written, std::string(view.tail(k))});
  return pattern;
}

void MapTable::append(const HeldLine& line) {
  const bool oneSide = line.right == line.left;
  const std::size_t parts = line.left.parts.size() + (oneSide ? 0 : line.right.parts.size());
  const std::size_t bytes = textBytes(line.left) + (oneSide ? 0 : textBytes(line.right));
  const std::uint32_t at = place(sizeof(LineRecord) + parts * sizeof(SidePart) + bytes);
  // The parts come before the text because they are read in place as SidePart and need its
  // alignment, which text of arbitrary length would break.
  std::uint32_t part = at + static_cast<std::uint32_t>(sizeof(LineRecord));
  std::uint32_t chars = part + static_cast<std::uint32_t>(parts * sizeof(SidePart));
  LineRecord held;
  held.type = line.type;
  held.wins = line.wins;
  held.left = writeSide(line.left, part, chars);
  // A one-sided line points both records at the same bytes, so nothing is written twice.
  held.right = oneSide ? held.left : writeSide(line.right, part, chars);
  std::memcpy(store() + at, &held, sizeof held);
  lines_.push_back(at);
  lineBytes_ += bytes;
  // Until now both sides of every line were equal, so a copy of the left index is a correct right
  // one. It must be made before this line is added, or the line's left start would end up in the
  // right index.
  if (!oneSide && oneIndex_) {
    rightIndex_ = leftIndex_;
    oneIndex_ = false;
  }
  // `at` rises with each block, which meets the index's demand for growing line numbers. text() is
  // called after place, so the view covers the new bytes.
  leftIndex_.add(text(), held.left.begin, held.left.headLength, at);
  if (!oneIndex_) rightIndex_.add(text(), held.right.begin, held.right.headLength, at);
}

void MapTable::trim() {
  store_.resize((used_ + sizeof(CacheLine) - 1) / sizeof(CacheLine));
  store_.shrink_to_fit();
  lines_.shrink_to_fit();
  leftIndex_.trim();
  if (!oneIndex_) rightIndex_.trim();
  const MapIndex& right = indexOf(MapDirection::rightToLeft);
  // Trimming renumbers the nodes, so they are recorded only after both indexes are trimmed. nodeOf
  // takes the line's ordinal, not its offset; the two indexes agree on it because the right one
  // began as a full copy of the left.
  for (std::uint32_t line = 0; line < lines_.size(); ++line) {
    LineRecord held = record(line);
    held.left.node = leftIndex_.nodeOf(line);
    held.right.node = right.nodeOf(line);
    std::memcpy(store() + lines_[line], &held, sizeof held);
  }
}

HeldLine MapTable::held(std::size_t line) const {
  const LineRecord& l = record(line);
  HeldLine out;
  out.type = l.type;
  out.wins = l.wins;
  out.left = pattern(l.left);
  out.right = pattern(l.right);
  // The count is not stored: slots run from 0 without gaps, so the highest left slot plus one
  // gives it, and a line without wildcards gives 0.
  std::uint8_t wildcards = 0;
  for (const PatternPart& p : out.left.parts)
    wildcards = std::max<std::uint8_t>(wildcards, static_cast<std::uint8_t>(p.slot + 1));
  out.wildcards = wildcards;
  return out;
}

bool disambiguated(const MapTable* table, std::size_t& steps, std::vector<HeldLine>& out,
                   std::string& why) {
  out.clear();
  if (table == nullptr) return true;
  bool made = true;
  if (const JoinedMaps* maps = table->joined()) made = joinedLines(*maps, steps, out, why);
  // The join's lines are already in `out`, so the table's own lines override them as later lines
  // do. The loop stops at the first failure.
  for (std::size_t k = 0; made && k < table->size(); ++k)
    made = insertHeld(table->held(k), table->fold(), steps, out);
  // A reason already set by a joined map is kept, since it names the limit that was really passed.
  if (made || !why.empty()) return made;
  why = out.size() > kMostHeldLines
            ? "they would be more than " + std::to_string(kMostHeldLines) + " lines"
            : "making them would take more than the " + std::to_string(kMergeSteps) +
                  " steps of merging allowed (and " + std::to_string(kMergeStepsPerByte) +
                  " a byte of the lines)";
  out.clear();
  return false;
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// Map: lines read into the table, and the table's lines written out.
#include <depotdump/error.h>
#include <depotdump/map.h>
#include <depotdump/value.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_constant.h"
#include "map_table.h"
#include "pattern.h"
#include "view_line.h"

namespace p4 {

namespace {

using detail::HeldLine;
using detail::ParsedSide;

Error refusal(std::string_view line, std::size_t number, std::string_view reason) {
  std::string text = "view line ";
  if (number != 0) text += std::to_string(number) + " ";
  text += "\"";
  text += line;
  text += "\": ";
  text += reason;
  return detail::ErrorMaker::withText(ErrorKind::badView, text);
}

// The two sides paired: the left's wildcards numbered in order, each of
// the right's given the number of the left's that it pairs with.
std::optional<HeldLine> pairSides(MapType type, ParsedSide left, ParsedSide right,
                                  std::string& reason) {
  HeldLine line;
  line.type = type;
  line.wins = type == MapType::overlay;
  bool same = left.keys.size() == right.keys.size();
  for (std::size_t k = 0; k < left.pattern.parts.size(); ++k)
    left.pattern.parts[k].slot = static_cast<std::uint8_t>(k);
  for (std::size_t r = 0; same && r < right.keys.size(); ++r) {
    std::size_t k = 0;
    while (k < left.keys.size() && left.keys[k] != right.keys[r]) ++k;
    if (k == left.keys.size() || left.pattern.parts[k].wild != right.pattern.parts[r].wild)
      same = false;
    else
      right.pattern.parts[r].slot = static_cast<std::uint8_t>(k);
  }
  if (!same) {
    reason = "the wildcards of the two sides differ";
    return std::nullopt;
  }
  line.wildcards = static_cast<std::uint8_t>(left.keys.size());
  line.left = std::move(left.pattern);
  line.right = std::move(right.pattern);
  return line;
}

std::optional<HeldLine> lineOfSides(MapType type, std::string_view left,
                                    std::optional<std::string_view> right, std::string& reason) {
  std::optional<ParsedSide> l = detail::parseSide(left, reason);
  if (!l) return std::nullopt;
  if (!right) {
    ParsedSide copy = *l;
    return pairSides(type, std::move(*l), std::move(copy), reason);
  }
  std::optional<ParsedSide> r = detail::parseSide(*right, reason);
  if (!r) return std::nullopt;
  return pairSides(type, std::move(*l), std::move(*r), reason);
}

bool needsQuotes(const std::string& side) { return side.find_first_of(" \t") != std::string::npos; }

// A side, quoted when it holds a space, with the line's mark (if any)
// before it, inside the quotes when there are quotes.
std::string quoted(const std::string& side, char mark) {
  std::string text;
  const bool quotes = needsQuotes(side);
  if (quotes) text += '"';
  if (mark != 0) text += mark;
  text += side;
  if (quotes) text += '"';
  return text;
}

char markOf(MapType type) noexcept {
  switch (type) {
    case MapType::exclude:
      return '-';
    case MapType::overlay:
      return '+';
    case MapType::ditto:
      return '&';
    case MapType::include:
      break;
  }
  return 0;
}

// The bytes of the lines of a table and of the maps it joins.
std::size_t allLineBytes(const detail::MapTable& table) {
  std::size_t bytes = table.lineBytes();
  if (const detail::JoinedMaps* maps = table.joined())
    for (const Map* m : {&maps->first, &maps->second})
      if (const detail::MapTable* t = detail::MapAccess::table(*m)) bytes += allLineBytes(*t);
  return bytes;
}

}  // namespace

std::string MapLine::text() const {
  std::string line = quoted(left, markOf(type));
  line += ' ';
  line += quoted(right, 0);
  return line;
}

detail::MapTable& Map::changeable() {
  if (!table_)
    table_ = std::make_shared<detail::MapTable>(case_ == MapCase::insensitive);
  else if (table_.use_count() != 1)
    table_ = std::make_shared<detail::MapTable>(*table_);
  return *table_;
}

Error Map::insertLine(std::string_view line, std::size_t number) {
  std::string reason;
  std::optional<detail::ViewLineSides> sides = detail::splitViewLine(line, reason);
  if (!sides) return refusal(line, number, reason);
  std::optional<std::string_view> right;
  if (sides->right) right = *sides->right;
  std::optional<HeldLine> held = lineOfSides(sides->type, sides->left, right, reason);
  if (!held) return refusal(line, number, reason);
  changeable().append(*held);
  return {};
}

Error Map::Insert(std::string_view line) { return insertLine(line, 0); }

Error Map::Insert(std::string_view left, std::string_view right, MapType type) {
  std::string reason;
  std::optional<HeldLine> held = lineOfSides(type, left, right, reason);
  const std::string shown = std::string(left) + " " + std::string(right);
  if (!held) return refusal(shown, 0, reason);
  changeable().append(*held);
  return {};
}

Error Map::Insert(std::string_view path, MapType type) {
  std::string reason;
  std::optional<HeldLine> held = lineOfSides(type, path, std::nullopt, reason);
  if (!held) return refusal(path, 0, reason);
  changeable().append(*held);
  return {};
}

MapResult Map::fromTexts(const std::vector<std::optional<std::string_view>>& lines,
                         MapCase caseMode) {
  Map map(caseMode);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    Error err =
        lines[k] ? map.insertLine(*lines[k], k + 1) : refusal("", k + 1, "it is not a string");
    if (err) return {Map(caseMode), std::move(err)};
  }
  if (map.table_) map.table_->trim();
  return {std::move(map), {}};
}

MapResult Map::FromLines(std::span<const std::string> lines, MapCase caseMode) {
  return fromTexts({lines.begin(), lines.end()}, caseMode);
}

MapResult Map::FromLines(std::initializer_list<std::string_view> lines, MapCase caseMode) {
  return fromTexts({lines.begin(), lines.end()}, caseMode);
}

MapResult Map::FromLines(const List& lines, MapCase caseMode) {
  std::vector<std::optional<std::string_view>> texts;
  texts.reserve(lines.size());
  for (const Value& v : lines)
    texts.push_back(v.isString() ? std::optional<std::string_view>(v.asString()) : std::nullopt);
  return fromTexts(texts, caseMode);
}

MapLines Map::Lines() const {
  MapLines result;
  const detail::MapTable* table = table_.get();
  std::size_t steps = detail::kMergeSteps;
  if (table != nullptr) steps += detail::kMergeStepsPerByte * allLineBytes(*table);
  std::vector<HeldLine> held;
  std::string why;
  if (!detail::disambiguated(table, steps, held, why)) {
    result.err = detail::ErrorMaker::withText(ErrorKind::badView, "disambiguated lines: " + why);
    return result;
  }
  result.lines.reserve(held.size());
  for (const HeldLine& line : held)
    result.lines.push_back(
        {line.type, detail::patternText(line.left), detail::patternText(line.right)});
  return result;
}

MapCount Map::Count() const {
  MapLines lines = Lines();
  return {lines.lines.size(), std::move(lines.err)};
}

bool Map::Empty() const noexcept {
  return !table_ || (table_->size() == 0 && table_->joined() == nullptr);
}

}  // namespace p4

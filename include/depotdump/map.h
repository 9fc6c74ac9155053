// SPDX-License-Identifier: MIT
// map.h: Map, a view map without a server: built from the lines of a view
// (a client's, a branch's, a label's, a protections table), it translates
// depot, client and local paths either way, tells whether a path is mapped,
// and is reversed and joined with other maps.
//
//     auto [view, err] = p4::Map::FromLines(p4::NumberedValues(form, "View"));  // client -o
//     if (err) return fail(err.text());  // view line 2 "...": what is wrong
//     std::optional<std::string> place = view.Translate("//depot/main/a.c");
//     p4::Map local = p4::Map::Join(view, root);  // root: "//ws/... /home/ana/ws/..."
//
// The lines. Each line is a left side (the depot) and a right side (the
// client, a branch's target, a label), separated by white space; a line of
// one side maps that side to itself (protections, label views). A side that
// holds a space is written in double quotes: `//depot/a/... "//ws/dir one/..."`.
// A side is a depot or client path (`//` and a name) or an absolute local
// path: `/home/ana/ws/...`, or a Windows client root, `C:\ws\...`,
// `c:/ws/...`, `\\server\share\...`. On a side written with backslashes a
// backslash separates names as `/` does (a path may use either there), and
// what a wildcard takes is written with the separators of the side it is
// written to: `//ws/a/b.c` through `//ws/... C:\ws\...` is `C:\ws\a\b.c`.
// Before the first side (or inside its quotes, as first character), a line
// may carry its type:
//  - `-` an exclusion: the files and places it matches on either side are
//    mapped by no earlier line;
//  - `+` an overlay: its files are mapped as a plain line maps them, and the
//    earlier lines keep the places it maps to: a place then holds several
//    files, of which the overlay's wins;
//  - `&` a ditto: its files keep the places earlier lines give them, and it
//    adds a further, read-only place for each;
//  - none: a plain line.
// Wildcards: `...` stands for any characters, `/` among them; `*` for any
// characters but `/`; `%%0` to `%%9` as `*`, but paired by number with the
// same specifier on the other side, so that parts of a path can be
// reordered (`//depot/%%1.%%2 //ws/%%2.%%1`). Each `...` and `*` pairs with
// the one in the same order among its kind on the other side, so both sides
// hold the same wildcards. `%40 %23 %2A %25` (for `@ # * %` in names) and
// any other `%` are literal characters, as everything else is.
//
// Refused, with an error of kind ErrorKind::badView that names the line (with
// FromLines, also its number among the lines given, from 1) and says what
// is wrong: an empty line; an unbalanced quote, or a quote inside a side;
// more than two sides; a side that is none of the paths above; wildcards
// that differ between the sides; a positional specifier twice on one side;
// `%%` not followed by a digit; two wildcards side by side (`*...`, whose
// split of a name no page defines); more than 16 wildcards on a side; a zero
// byte, a line feed or a carriage return (strip a file's CRLF endings
// before giving its lines). A refused line leaves the map as it was; no
// line is refused for how it combines with the others.
//
// The rule. Later lines override earlier ones, on both sides: a line maps a
// file (a path its left side matches) to a place (its right side filled
// with what the wildcards took) unless a later line takes the file (a
// plain line, an overlay or an exclusion whose left side matches it) or
// the place (a plain line, a ditto or an exclusion whose right side matches
// it). Read right to left, the same pairs, from place to file.
//
// Translating: a path is matched against one side of a line, each wildcard
// taking as many characters as it can, the first wildcard first, so that
// the rest of the line still matches; the other side is then filled with
// what the wildcards took. TranslateAll gives every place the rule leaves,
// each once, in view order: several only through ditto lines (a file's
// places; the plain line's first) or overlays (a place's files, read right
// to left). Translate gives one of them: the place of the last of those
// lines that is a plain line or an overlay, or where ditto lines alone map
// the path, the first of theirs. So a file's own place, not a ditto's,
// and a place's file, the overlay's where an overlay wins it. A path is one
// file: one that holds a wildcard (`...`, `*`, `%%N`), is `//` or begins
// with `///` maps to nothing, and a line's other side filled so that it
// spells one (`//d/%%1. //w/%%1..` over `//d/a..`) gives no path.
//
// Cost. A map holds its lines as given: building costs time in the bytes
// of the lines (an index of each side's literal start, up to its first
// wildcard, grown line by line), and memory linear in them: under 8 bytes
// a byte beside the lines' own text, past a fixed part of under 2 KiB.
// Translating a path looks only at the
// lines whose literal start the path begins with, from the last back until
// one takes it, and at the later lines that could take the place each
// gives: time in the path's length times the wildcards of those lines,
// never more (no backtracking), whatever the lines and the path.
//
// Case: by default paths compare byte for byte; a map made with
// MapCase::insensitive compares ASCII letters without case (as a server
// whose `p4 info` shows `caseHandling` "insensitive" does); a translation
// keeps the case of the path where a wildcard took it, and the case of the
// line's other side elsewhere.
//
// A Map is a value: copies are independent, and const member functions may
// be called from several threads at once.
#ifndef DEPOTDUMP_MAP_H
#define DEPOTDUMP_MAP_H

#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/value.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p4 {

// The type of a view line: its leading mark.
enum class MapType : std::uint8_t {
  include,  // no mark: a plain line
  exclude,  // `-`
  overlay,  // `+`
  ditto,    // `&`
};

// Which way a map is read: from its left side to its right, or back.
enum class MapDirection : std::uint8_t { leftToRight, rightToLeft };

// Whether paths compare with case or without it (ASCII letters only).
enum class MapCase : std::uint8_t { sensitive, insensitive };

// One line of a map's disambiguated lines (Map::Lines): its type and its
// two sides, each as a view line writes it but unquoted.
struct DEPOTDUMP_API MapLine {
  MapType type = MapType::include;
  std::string left;
  std::string right;

  // The line as a view holds it: the mark, then both sides, each quoted
  // when it holds a space, the mark then inside the quotes:
  // `-//depot/a/... "//ws/dir one/..."`, `"-//depot/dir one/f" //ws/f`.
  std::string text() const;
};

class Map;
namespace detail {
class MapTable;
struct MapAccess;
}  // namespace detail

// What Map::FromLines gives: the map, or an empty one and the error of the
// first line refused. MapLines and MapCount: what Map::Lines and Map::Count
// give, the lines (or their number), or none and the error over the cap.
struct [[nodiscard]] MapResult;
struct [[nodiscard]] MapLines;
struct [[nodiscard]] MapCount;

class DEPOTDUMP_API Map {
 public:
  // An empty map, which maps nothing; paths compare with case unless
  // caseMode is MapCase::insensitive.
  Map() noexcept = default;
  explicit Map(MapCase caseMode) noexcept : case_(caseMode) {}
  Map(const Map& other) = default;
  Map(Map&& other) noexcept = default;
  Map& operator=(const Map& other) = default;
  Map& operator=(Map&& other) noexcept = default;
  ~Map() = default;

  // A map of the given lines, in order, each as Insert(line) takes it: from
  // a list of texts, or the List of a form's numbered field:
  //     auto [view, err] = p4::Map::FromLines(p4::NumberedValues(form, "View"));
  // The error names the first line refused, by its number from 1, and a
  // List element that is no string is refused as such.
  static MapResult FromLines(std::span<const std::string> lines,
                             MapCase caseMode = MapCase::sensitive);
  static MapResult FromLines(std::initializer_list<std::string_view> lines,
                             MapCase caseMode = MapCase::sensitive);
  static MapResult FromLines(const List& lines, MapCase caseMode = MapCase::sensitive);

  // Adds one view line, as a view holds it (mark, sides, quotes), after the
  // others. A refused line leaves the map as it was; the error shows the
  // line, without a number: `view line "//private/%%1/%%1": %%1 twice in
  // "//private/%%1/%%1"`.
  Error Insert(std::string_view line);
  // Adds a line from its two sides, given unquoted, and its type.
  Error Insert(std::string_view left, std::string_view right, MapType type);
  // Adds a one-sided line, which maps its path to itself.
  Error Insert(std::string_view path, MapType type);

  // The one path that `path` maps to, read in the given direction, or
  // nothing when it is not mapped: the one of TranslateAll the rule above
  // picks (a file's own place, not a ditto's; an overlay's file).
  std::optional<std::string> Translate(std::string_view path,
                                       MapDirection direction = MapDirection::leftToRight) const;
  // Every path that `path` maps to, each once, in view order: through ditto
  // lines one file has several places, through overlay lines one place
  // several files.
  std::vector<std::string> TranslateAll(std::string_view path,
                                        MapDirection direction = MapDirection::leftToRight) const;
  // Whether `path`, on the side the direction reads from, is mapped at all:
  // for a protections table or a label view, whether it is included.
  bool Includes(std::string_view path, MapDirection direction = MapDirection::leftToRight) const;

  // The map with its sides swapped: it translates right to left as this one
  // does left to right, Translate included. An overlay line becomes a ditto
  // line and a ditto an overlay, as they then behave; a line so swapped
  // keeps which place Translate gives. Time and memory as building.
  Map Reverse() const;
  // The map from the left side of `first` to the right side of `second`:
  // a path maps to every place `second` maps a place of `first` to:
  //     //depot/main/... //client/...  joined with  //client/... /home/bruno/ws/...
  //     gives  //depot/main/... /home/bruno/ws/...
  // TranslateAll gives them in the order of the first's places, each
  // through the second in its order, each path once; Translate gives the
  // second's Translate of the first's (or, where that is none, the first
  // of TranslateAll). The joined map holds the two maps
  // (shared, not copied), so joining costs nothing and is never refused;
  // translating costs what the two cost in turn. Lines inserted into a
  // joined map come after the join, as after any line. It compares
  // without case when either map does (each of the two as it does).
  static Map Join(const Map& first, const Map& second);
  // The same with each map read in its direction: rightToLeft joins its
  // Reverse().
  static Map Join(const Map& first, MapDirection firstDirection, const Map& second,
                  MapDirection secondDirection);
  // Join, as a MapResult: its error is always none, as a join is never
  // refused (kept for code written when one could be).
  static MapResult JoinChecked(const Map& first, MapDirection firstDirection, const Map& second,
                               MapDirection secondDirection);

  // The lines disambiguated, as a server's view API holds them: each line
  // that takes something from an earlier one preceded by exclusions that
  // remove it from that earlier line (for each earlier line in view order,
  // first the places and then the files taken); an exclusion is held only
  // as exclusions of what it removes from each earlier line, and one that
  // removes nothing not at all. A joined map's lines are each pair of the
  // two maps' lines merged where the first's right side meets the second's
  // left (a pair with an exclusion merges into an exclusion; a joined line
  // of two overlay, ditto or plain lines takes the first's type unless that
  // is plain), then its own lines. A held exclusion removes a mapping of
  // an earlier held line when the file matches its left side and the place
  // its right side:
  //     //depot/... //client/...              inserted, then
  //     //depot/d1/... //client/d2/...        give
  //   //depot/... //client/..., -//depot/d2/... //client/d2/...,
  //   -//depot/d1/... //client/d1/..., //depot/d1/... //client/d2/...
  // The wildcards of a line the map made are `*` and `...`, or `%%1`,
  // `%%2`, ... in the order of the left side where the right reorders them.
  // Made on each call, in time up to the square of the lines times their
  // wildcards' combinations: the cap is 1,000,000 lines, and 10,000,000
  // steps of merging plus 4 a byte of the lines; over it, no lines and an
  // error of kind ErrorKind::badView that says which was passed.
  MapLines Lines() const;
  // The number of lines Lines() gives, at its cost and cap.
  MapCount Count() const;
  // Whether the map was given no lines (a join: whether either map was).
  bool Empty() const noexcept;
  MapCase caseMode() const noexcept { return case_; }

 private:
  Error insertLine(std::string_view line, std::size_t number);
  // The lines as FromLines takes them: nullopt for a List element that is
  // no string.
  static MapResult fromTexts(const std::vector<std::optional<std::string_view>>& lines,
                             MapCase caseMode);
  detail::MapTable& changeable();
  friend struct detail::MapAccess;

  // Shared between copies, and copied before a change while shared, so that
  // copies are cheap and independent.
  std::shared_ptr<detail::MapTable> table_{};
  MapCase case_ = MapCase::sensitive;
};

struct [[nodiscard]] MapResult {
  Map map;
  Error err;
};

struct [[nodiscard]] MapLines {
  std::vector<MapLine> lines;
  Error err;
};

struct [[nodiscard]] MapCount {
  std::size_t count = 0;
  Error err;
};

}  // namespace p4

#endif  // DEPOTDUMP_MAP_H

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
// path (`/home/ana/ws/...`, as the right side of a client's root). Before the
// first side, with no space after it, a line may carry its type:
//  - `-` an exclusion: the files and places it matches on either side are
//    mapped by no earlier line;
//  - `+` an overlay: its files are mapped as a plain line maps them, and the
//    earlier lines keep the places it maps to: a place then holds several
//    files, of which the overlay's wins (Translate gives it going back);
//  - `&` a ditto: its files keep the places earlier lines give them, and it
//    adds a further place for each;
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
// is wrong: an empty
// line; an unbalanced quote, or a quote inside a side; more than two sides;
// a side that is neither a `//` path nor an absolute local path; wildcards
// that differ between the sides; a positional specifier twice on one side;
// `%%` not followed by a digit; two wildcards side by side (`*...`, whose
// split of a name no page defines); more than 16 wildcards on a side; a zero
// byte, a line feed or a carriage return (strip a file's CRLF endings
// before giving its lines); a line that combines with the earlier ones in more
// ways than are tried (lines crowded with wildcards over one another). A
// refused line leaves the map as it was.
//
// Later lines override earlier ones, on both sides: a later line's left side
// takes those files from every earlier line (the earlier line no longer maps
// them anywhere), and its right side takes those places (the earlier line
// no longer maps any file there); an overlay takes only files, a ditto only
// places, an exclusion removes both. A map holds its lines so disambiguated:
// each line that takes something from an earlier one is preceded by
// exclusions that remove it from that earlier line, for each earlier line in
// view order first the places and then the files taken; an exclusion is
// held as exclusions of what it removes from each earlier line, and one that
// removes nothing is not held at all. Lines() shows them:
//     //depot/... //client/...              after inserting these two lines,
//     //depot/d1/... //client/d2/...        the map holds
//   //depot/... //client/..., -//depot/d2/... //client/d2/...,
//   -//depot/d1/... //client/d1/..., //depot/d1/... //client/d2/...
// A held exclusion removes a mapping of an earlier held line when the file
// matches its left side and the place its right side.
//
// Translating: a path is matched against one side of each held line, each
// wildcard taking as many characters as it can, the first wildcard first,
// so that the rest of the line still matches; the other side is then filled
// with what the wildcards took. The places a path maps to are those of the
// held lines that match it and are not removed by a later held exclusion,
// in view order (several only through ditto lines going left to right, or
// overlay lines going right to left). Translate gives the last of them: the
// later line wins, as the overlay's file wins its place. A path is one
// file: one that holds a wildcard (`...`, `*`, `%%N`), is `//` or begins
// with `///` maps to nothing, and a line's other side filled so that it
// spells one (`//d/%%1. //w/%%1..` over `//d/a..`) gives no path.
//
// Case: by default paths compare byte for byte; a map made with
// MapCase::insensitive compares ASCII letters without case (as a server
// whose `p4 info` shows `caseHandling` "insensitive" does); a translation
// keeps the case of the path where a wildcard took it, and the case of the
// line's other side elsewhere.
//
// A Map is a value: copies are independent, and const member functions may
// be called from several threads at once. Translating a path costs time in
// the number of lines whose literal start (up to the first wildcard) the
// path begins with, not in the number of lines.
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

// One line a map holds: its type and its two sides, each as a view line
// writes it but unquoted. The wildcards of a line the map made itself (an
// exclusion, a joined line) are `*` and `...`, or `%%1`, `%%2`, ... in the
// order of the left side when the right side reorders them.
struct DEPOTDUMP_API MapLine {
  MapType type = MapType::include;
  std::string left;
  std::string right;

  // The line as a view holds it: the mark, then both sides, each quoted
  // when it holds a space: `-//depot/a/... "//ws/dir one/..."`.
  std::string text() const;
};

class Map;
namespace detail {
class MapTable;
struct MapAccess;
}  // namespace detail

// What Map::FromLines gives: the map, or an empty one and the error of the
// first line refused.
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
  // nothing when it is not mapped: the last of TranslateAll.
  std::optional<std::string> Translate(std::string_view path,
                                       MapDirection direction = MapDirection::leftToRight) const;
  // Every path that `path` maps to, in view order: through ditto lines one
  // file has several places, through overlay lines one place several files.
  std::vector<std::string> TranslateAll(std::string_view path,
                                        MapDirection direction = MapDirection::leftToRight) const;
  // Whether `path`, on the side the direction reads from, is mapped at all:
  // for a protections table or a label view, whether it is included.
  bool Includes(std::string_view path, MapDirection direction = MapDirection::leftToRight) const;

  // The map with its sides swapped: it translates right to left as this one
  // does left to right. An overlay line becomes a ditto line and a ditto an
  // overlay, as they then behave.
  Map Reverse() const;
  // The map from the left side of `first` to the right side of `second`:
  // a path maps to what `second` maps the paths `first` maps it to, each
  // joined line covering the paths the first's right side and the second's
  // left side have in common:
  //     //depot/main/... //client/...  joined with  //client/... /home/bruno/ws/...
  //     gives  //depot/main/... /home/bruno/ws/...
  // Each pair of held lines joins, in the order of the first map's lines
  // and, within one, of the second's; a pair with an exclusion joins into an
  // exclusion. Where the wildcards of the two differ, the joined line holds
  // the wildcards of what both sides match: a `...` that meets a `*` is a
  // `*`, a `...` that meets `*.c` is `*.c`, and `%%N` where one side
  // reorders them. A joined line of two overlay, ditto or plain lines takes
  // the first's type unless that is plain. The join compares without case
  // when either map does, and the joined map is then insensitive too.
  //
  // The joined map translates as the two in turn when the second sends no
  // two paths to one place (a client's root; any view without overlays
  // whose lines do not overlap). Otherwise a joined exclusion, which removes
  // what matches both of its sides, can also remove a path that the first
  // map sends elsewhere and the second brings to the same place; and where
  // a wildcard can split a name more than one way (`%%1x%%2` over `axbxc`),
  // the joined line splits it as its own wildcards do. Lines that combine in
  // more ways than are tried leave the result empty: JoinChecked gives the
  // error (of kind ErrorKind::badView).
  static Map Join(const Map& first, const Map& second);
  // The same with each map read in its direction: rightToLeft joins its
  // Reverse().
  static Map Join(const Map& first, MapDirection firstDirection, const Map& second,
                  MapDirection secondDirection);
  // Join, with the error when the lines were too complex to join.
  static MapResult JoinChecked(const Map& first, MapDirection firstDirection, const Map& second,
                               MapDirection secondDirection);

  MapLines Lines() const;
  MapCount Count() const;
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

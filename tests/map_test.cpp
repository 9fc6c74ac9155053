// SPDX-License-Identifier: MIT
#include <depotdump/map.h>
#include <depotdump/records.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using p4::Map;
using p4::MapCase;
using p4::MapDirection;
using p4::MapLine;
using p4::MapType;

constexpr MapDirection kForth = MapDirection::leftToRight;
constexpr MapDirection kBack = MapDirection::rightToLeft;

Map mapOf(const std::vector<std::string>& lines, MapCase caseMode = MapCase::sensitive) {
  auto [map, err] = Map::FromLines(lines, caseMode);
  EXPECT_FALSE(err) << err.text();
  return map;
}

std::vector<std::string> texts(const Map& map) {
  std::vector<std::string> lines;
  for (const MapLine& line : map.Lines()) lines.push_back(line.text());
  return lines;
}

// One stated result of Perforce's documentation: `path`, read in
// `direction`, maps to `expected` (nullopt: to nothing).
struct Documented {
  const char* page;
  std::vector<std::string> lines;
  std::string path;
  MapDirection direction;
  std::optional<std::string> expected;
};

const std::vector<std::string> kWholeDepot = {"//depot/... //ws/..."};
const std::vector<std::string> kSubtreeLater = {"//depot/... //cws/...",
                                                "//depot/dir1/... //cws/dir2/..."};
const std::vector<std::string> kSubtreeFirst = {"//depot/dir1/... //cws/dir2/...",
                                                "//depot/... //cws/..."};
const std::vector<std::string> kDocsUp = {"//Acme/dev/... //bruno_ws/dev/...",
                                          "//Acme/dev/docs/... //bruno_ws/docs/..."};
const std::vector<std::string> kExcluded = {"//depot/... //ws/...",
                                            "-//depot/private/... //ws/private/...",
                                            "-//depot/....html //ws/....html"};
const std::vector<std::string> kRenamed = {
    "//depot/... //bruno_ws/...", "//JamCode/dev/jam/RELNOTES //bruno_ws/dev/jam/rnotes.txt"};
const std::vector<std::string> kTwoToOne = {"//depot/dir1/... //ws/build/...",
                                            "//depot/dir2/... //ws/build/..."};
const std::vector<std::string> kOverlay = {"//Acme/proj1/... //joe/project/...",
                                           "+//Acme/proj2/... //joe/project/..."};
const std::vector<std::string> kProtections = {"//...", "-//private/..."};

const std::vector<Documented> kDocumented = {
    // command reference, Views: the whole depot in the workspace.
    {"Views", kWholeDepot, "//depot/a/b.c", kForth, "//ws/a/b.c"},
    {"Views", kWholeDepot, "//ws/a/b.c", kBack, "//depot/a/b.c"},
    // user guide, Configure workspace views: part of the depot.
    {"workspace views",
     {"//depot/main/... //ws/main/..."},
     "//depot/main/x.c",
     kForth,
     "//ws/main/x.c"},
    {"workspace views", {"//depot/main/... //ws/main/..."}, "//depot/rel/x.c", kForth, {}},
    {"workspace views", {"//depot/main/... //ws/main/..."}, "//ws/rel/x.c", kBack, {}},
    // command reference, Views: a later line maps a subtree elsewhere; it
    // takes both the files and the place from the first line.
    {"Views", kSubtreeLater, "//depot/dir1/file.c", kForth, "//cws/dir2/file.c"},
    {"Views", kSubtreeLater, "//cws/dir2/file.c", kBack, "//depot/dir1/file.c"},
    {"Views", kSubtreeLater, "//depot/dir2/file.c", kForth, {}},
    {"Views", kSubtreeLater, "//cws/dir1/file.c", kBack, {}},
    {"Views", kSubtreeLater, "//depot/dir3/file.c", kForth, "//cws/dir3/file.c"},
    // command reference, Views: the same two lines the other way round.
    {"Views", kSubtreeFirst, "//depot/dir1/file.c", kForth, "//cws/dir1/file.c"},
    {"Views", kSubtreeFirst, "//cws/dir2/file.c", kBack, "//depot/dir2/file.c"},
    // user guide, Configure workspace views (rearrange): the manuals move up.
    {"workspace views", kDocsUp, "//Acme/dev/docs/manual.pdf", kForth,
     "//bruno_ws/docs/manual.pdf"},
    {"workspace views", kDocsUp, "//bruno_ws/docs/manual.pdf", kBack, "//Acme/dev/docs/manual.pdf"},
    {"workspace views", kDocsUp, "//bruno_ws/dev/docs/manual.pdf", kBack, {}},
    // user guide, Configure workspace views (exclude): a directory, and
    // every .html file.
    {"workspace views", kExcluded, "//depot/private/plan.txt", kForth, {}},
    {"workspace views", kExcluded, "//ws/private/plan.txt", kBack, {}},
    {"workspace views", kExcluded, "//depot/www/a/index.html", kForth, {}},
    {"workspace views", kExcluded, "//ws/www/a/index.html", kBack, {}},
    {"workspace views", kExcluded, "//depot/www/a/index.htm", kForth, "//ws/www/a/index.htm"},
    // user guide, Configure workspace views (map files to different names).
    {"workspace views", kRenamed, "//JamCode/dev/jam/RELNOTES", kForth,
     "//bruno_ws/dev/jam/rnotes.txt"},
    {"workspace views", kRenamed, "//bruno_ws/dev/jam/rnotes.txt", kBack,
     "//JamCode/dev/jam/RELNOTES"},
    {"workspace views", kRenamed, "//depot/dev/jam/rnotes.txt", kForth, {}},
    // command reference, Views: `*` does not cross a `/`.
    {"Views", {"//depot/dir/* //ws/dir/*"}, "//depot/dir/a.c", kForth, "//ws/dir/a.c"},
    {"Views", {"//depot/dir/* //ws/dir/*"}, "//depot/dir/sub/a.c", kForth, {}},
    // command reference, Views: positional specifiers reorder a name.
    {"Views",
     {"//depot/dir/%%1.%%2 //ws/dir/%%2.%%1"},
     "//depot/dir/file.c",
     kForth,
     "//ws/dir/c.file"},
    {"Views",
     {"//depot/dir/%%1.%%2 //ws/dir/%%2.%%1"},
     "//ws/dir/c.file",
     kBack,
     "//depot/dir/file.c"},
    // user guide, Configure workspace views (map different depot locations
    // to the same place): the second line takes the place.
    {"workspace views", kTwoToOne, "//depot/dir1/a.c", kForth, {}},
    {"workspace views", kTwoToOne, "//depot/dir2/a.c", kForth, "//ws/build/a.c"},
    {"workspace views", kTwoToOne, "//ws/build/a.c", kBack, "//depot/dir2/a.c"},
    // user guide, Configure workspace views (overlay): both map, and
    // proj2's file takes the place.
    {"workspace views", kOverlay, "//Acme/proj1/a.c", kForth, "//joe/project/a.c"},
    {"workspace views", kOverlay, "//Acme/proj2/a.c", kForth, "//joe/project/a.c"},
    {"workspace views", kOverlay, "//joe/project/a.c", kBack, "//Acme/proj2/a.c"},
    // command reference, Views: a side in quotes holds a space.
    {"Views",
     {"//depot/dir1/... \"//ws/dir one/...\""},
     "//depot/dir1/a b.c",
     kForth,
     "//ws/dir one/a b.c"},
    {"Views", {"\"//depot/dir one/...\" //ws/d/..."}, "//ws/d/x", kBack, "//depot/dir one/x"},
    // user guide, Configure workspace views (map one depot file to several
    // places): without `&` only the last line maps it.
    {"workspace views",
     {"//Acme/images/logo.png //ws/a/logo.png", "//Acme/images/logo.png //ws/b/logo.png",
      "//Acme/images/logo.png //ws/c/logo.png"},
     "//Acme/images/logo.png",
     kForth,
     "//ws/c/logo.png"},
    // The MapApi example's map: //depot/d2 lost its place to //depot/d1.
    {"MapApi",
     {"//depot/... //client/...", "//depot/d1/... //client/d2/..."},
     "//depot/d2/f",
     kForth,
     {}},
    {"MapApi",
     {"//depot/... //client/...", "//depot/d1/... //client/d2/..."},
     "//client/d1/f",
     kBack,
     {}},
};

TEST(Map, DocumentedExamples) {
  for (const Documented& row : kDocumented) {
    SCOPED_TRACE(std::string(row.page) + ": " + row.path);
    Map map = mapOf(row.lines);
    EXPECT_EQ(map.Translate(row.path, row.direction), row.expected);
    EXPECT_EQ(map.Includes(row.path, row.direction), row.expected.has_value());
    // The reversed map reads the other way.
    const MapDirection other = row.direction == kForth ? kBack : kForth;
    EXPECT_EQ(map.Reverse().Translate(row.path, other), row.expected);
  }
}

// C++ API, MapApi: two inserts grow into four held entries, in this order.
TEST(Map, HoldsTheDisambiguatedLines) {
  Map map;
  ASSERT_FALSE(map.Insert("//depot/...", "//client/...", MapType::include));
  ASSERT_FALSE(map.Insert("//depot/d1/...", "//client/d2/...", MapType::include));
  EXPECT_EQ(texts(map), (std::vector<std::string>{
                            "//depot/... //client/...", "-//depot/d2/... //client/d2/...",
                            "-//depot/d1/... //client/d1/...", "//depot/d1/... //client/d2/..."}));
  EXPECT_EQ(map.Count(), 4u);
  std::vector<MapLine> lines = map.Lines();
  EXPECT_EQ(lines[1].type, MapType::exclude);
  EXPECT_EQ(lines[1].left, "//depot/d2/...");
  EXPECT_EQ(lines[1].right, "//client/d2/...");
}

// user guide, Configure workspace views (map one depot file to several
// places): with `&`, all three places, in view order; Translate gives the
// last, as for three plain lines.
TEST(Map, DittoGivesEveryPlaceInViewOrder) {
  Map map =
      mapOf({"//Acme/images/logo.png //ws/a/logo.png", "&//Acme/images/logo.png //ws/b/logo.png",
             "&//Acme/images/logo.png //ws/c/logo.png"});
  EXPECT_EQ(map.TranslateAll("//Acme/images/logo.png"),
            (std::vector<std::string>{"//ws/a/logo.png", "//ws/b/logo.png", "//ws/c/logo.png"}));
  EXPECT_EQ(map.Translate("//Acme/images/logo.png"), "//ws/c/logo.png");
  for (const char* place : {"//ws/a/logo.png", "//ws/b/logo.png", "//ws/c/logo.png"})
    EXPECT_EQ(map.TranslateAll(place, kBack), std::vector<std::string>{"//Acme/images/logo.png"});
  // A later ditto line takes the place it maps to from the earlier lines.
  Map taken = mapOf({"//depot/... //ws/...", "&//depot/b/... //ws/a/..."});
  EXPECT_EQ(taken.TranslateAll("//depot/a/x"), std::vector<std::string>{});
  EXPECT_EQ(taken.TranslateAll("//depot/b/x"), (std::vector<std::string>{"//ws/b/x", "//ws/a/x"}));
}

// user guide, Configure workspace views (overlay): going back, a place
// gives both files, the overlay's last; a reversed overlay is a ditto.
TEST(Map, OverlayGivesEveryFileOfAPlace) {
  Map map = mapOf({"//Acme/proj1/... //joe/project/...", "+//Acme/proj2/... //joe/project/..."});
  EXPECT_EQ(map.TranslateAll("//joe/project/a.c", kBack),
            (std::vector<std::string>{"//Acme/proj1/a.c", "//Acme/proj2/a.c"}));
  EXPECT_EQ(map.Reverse().TranslateAll("//joe/project/a.c"),
            map.TranslateAll("//joe/project/a.c", kBack));
  EXPECT_EQ(map.Reverse().Lines().back().type, MapType::ditto);
  // The overlay takes the files of its left side from earlier lines.
  Map moved = mapOf({"//depot/... //ws/...", "+//depot/a/... //ws/b/..."});
  EXPECT_EQ(moved.TranslateAll("//depot/a/x"), std::vector<std::string>{"//ws/b/x"});
  EXPECT_EQ(moved.TranslateAll("//ws/b/x", kBack),
            (std::vector<std::string>{"//depot/b/x", "//depot/a/x"}));
}

// command reference, Views (protections and label views): one-sided lines.
TEST(Map, OneSidedLinesIncludePaths) {
  Map protections = mapOf(kProtections);
  EXPECT_TRUE(protections.Includes("//depot/file.txt"));
  EXPECT_FALSE(protections.Includes("//private/file.txt"));
  EXPECT_EQ(protections.Translate("//depot/file.txt"), "//depot/file.txt");
  EXPECT_EQ(texts(protections),
            (std::vector<std::string>{"//... //...", "-//private/... //private/..."}));
  // The same table from one-sided inserts.
  Map inserted;
  ASSERT_FALSE(inserted.Insert("//...", MapType::include));
  ASSERT_FALSE(inserted.Insert("//private/...", MapType::exclude));
  EXPECT_EQ(texts(inserted), texts(protections));
  EXPECT_EQ(inserted.Insert("//private/%%1/%%1", MapType::include).text(),
            "view line \"//private/%%1/%%1\": %%1 twice in \"//private/%%1/%%1\"");
  // An exclusion removes only from the lines before it.
  Map later = mapOf({"-//private/...", "//..."});
  EXPECT_TRUE(later.Includes("//private/file.txt"));
  EXPECT_EQ(later.Count(), 1u);
}

// C++ API, MapApi (Join) and the scripting clients' Map pages: a client
// view joined with its root.
TEST(Map, JoinsAViewWithItsRoot) {
  Map view = mapOf({"//depot/main/... //client/..."});
  Map root = mapOf({"//client/... /home/bruno/workspace/..."});
  Map local = Map::Join(view, root);
  EXPECT_EQ(local.Translate("//depot/main/www/index.html"), "/home/bruno/workspace/www/index.html");
  EXPECT_EQ(local.Translate("/home/bruno/workspace/www/index.html", kBack),
            "//depot/main/www/index.html");
  EXPECT_EQ(texts(local), std::vector<std::string>{"//depot/main/... /home/bruno/workspace/..."});
  // Directions: the root reversed and joined first gives local to depot.
  Map back = Map::Join(root, kBack, view, kBack);
  EXPECT_EQ(back.Translate("/home/bruno/workspace/a"), "//depot/main/a");
}

// Where the wildcards of the joined lines differ, the joined line holds
// what both match.
TEST(Map, JoinsDifferingWildcards) {
  struct Row {
    std::vector<std::string> first, second, joined;
  };
  const std::vector<Row> rows = {
      {{"//depot/... //ws/..."}, {"//ws/*.c //out/*.c"}, {"//depot/*.c //out/*.c"}},
      {{"//depot/a/* //ws/*"}, {"//ws/... //out/..."}, {"//depot/a/* //out/*"}},
      {{"//depot/%%1/%%2 //ws/%%2/%%1"},
       {"//ws/... //home/..."},
       {"//depot/%%1/%%2 //home/%%2/%%1"}},
      {{"//depot/... //ws/..."}, {"//other/... //x/..."}, {}},
      {{"//depot/... //ws/...", "-//depot/a/... //ws/a/..."},
       {"//ws/... /root/..."},
       {"//depot/... /root/...", "-//depot/a/... /root/a/..."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first[0] + " with " + row.second[0]);
    EXPECT_EQ(texts(Map::Join(mapOf(row.first), mapOf(row.second))), row.joined);
  }
  Map joined = Map::Join(mapOf({"//depot/%%1/%%2 //ws/%%2/%%1"}), mapOf({"//ws/... //home/..."}));
  EXPECT_EQ(joined.Translate("//depot/a/b"), "//home/b/a");
}

TEST(Map, ComparesWithoutCaseWhenAsked) {
  const std::vector<std::string> lines = {"//Depot/Main/... //ws/main/...",
                                          "-//depot/main/Private/... //ws/main/private/..."};
  Map exact = mapOf(lines);
  Map folded = mapOf(lines, MapCase::insensitive);
  EXPECT_EQ(exact.Translate("//depot/main/A.c"), std::nullopt);
  EXPECT_EQ(folded.Translate("//depot/main/A.c"), "//ws/main/A.c");
  EXPECT_EQ(folded.Translate("//DEPOT/MAIN/private/x"), std::nullopt);
  EXPECT_EQ(folded.Translate("//WS/Main/B.c", kBack), "//Depot/Main/B.c");
  EXPECT_EQ(exact.Translate("//depot/main/Private/x"), std::nullopt);
  EXPECT_EQ(exact.Translate("//Depot/Main/Private/x"), "//ws/main/Private/x");
}

TEST(Map, ReadsTheViewOfAForm) {
  p4::Dict form;
  p4::SetNumberedValues(
      form, "View", {"//depot/main/... //ws/main/...", "-//depot/main/old/... //ws/main/old/..."});
  auto [map, err] = Map::FromLines(p4::NumberedValues(form, "View"));
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(map.Translate("//depot/main/a"), "//ws/main/a");
  EXPECT_EQ(map.Translate("//depot/main/old/a"), std::nullopt);
  auto [none, notText] = Map::FromLines(p4::List{"//depot/... //ws/...", std::int32_t{3}});
  EXPECT_EQ(notText.text(), "view line 2 \"\": it is not a string");
  EXPECT_EQ(notText.kind(), p4::ErrorKind::badView);
  EXPECT_TRUE(none.Empty());
}

struct Refused {
  std::string line;
  std::string reason;
};

TEST(Map, RefusesLinesItCannotRead) {
  const std::vector<Refused> rows = {
      {"", "the line is empty"},
      {"   ", "the line is empty"},
      {"\"//depot/a b/... //ws/...", "unbalanced quote"},
      {"//depot/a\"b //ws/ab", "unbalanced quote"},
      {"\"//depot/a\"b //ws/ab", "a quote inside a side"},
      {"//depot/... //ws/*", "the wildcards of the two sides differ"},
      {"//depot/*/... //ws/...", "the wildcards of the two sides differ"},
      {"//depot/%%1 //ws/%%2", "the wildcards of the two sides differ"},
      {"//depot/%%1/%%1 //ws/%%1/x", "%%1 twice in \"//depot/%%1/%%1\""},
      {"//depot/%%a //ws/%%a", "%% is not followed by a digit"},
      {"//depot/*... //ws/*...", "two wildcards side by side in \"//depot/*...\""},
      {"depot/... //ws/...",
       "\"depot/...\" is neither a depot or client path (//...) nor an absolute local path"},
      {"//depot/... C:\\ws\\...",
       "\"C:\\ws\\...\" is neither a depot or client path (//...) nor an absolute local path"},
      {"//depot/... ///ws/...",
       "\"///ws/...\" is neither a depot or client path (//...) nor an absolute local path"},
      {"//depot/... //ws/... //third/...", "more than two sides"},
      {"- //depot/... //ws/...", "no side after the mark"},
      {std::string("//depot/a\0b //ws/a", 18), "it holds a zero byte"},
      {"//d/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/* //w/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*",
       "more than 16 wildcards in \"//d/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*\""},
  };
  for (const Refused& row : rows) {
    SCOPED_TRACE(row.line);
    Map map = mapOf({"//depot/... //ws/..."});
    p4::Error err = map.Insert(row.line);
    EXPECT_EQ(err.text(), "view line \"" + row.line + "\": " + row.reason);
    EXPECT_EQ(err.kind(), p4::ErrorKind::badView);
    EXPECT_EQ(texts(map), std::vector<std::string>{"//depot/... //ws/..."});
  }
  auto [map, err] = Map::FromLines({"//depot/... //ws/...", "//depot/... //ws/*"});
  EXPECT_EQ(err.text(),
            "view line 2 \"//depot/... //ws/*\": the wildcards of the two sides differ");
  EXPECT_TRUE(map.Empty());
}

TEST(Map, CopiesAreIndependent) {
  Map first = mapOf({"//depot/... //ws/..."});
  Map second = first;
  ASSERT_FALSE(second.Insert("-//depot/a/... //ws/a/..."));
  EXPECT_EQ(first.Translate("//depot/a/x"), "//ws/a/x");
  EXPECT_EQ(second.Translate("//depot/a/x"), std::nullopt);
}

// A reference of the rule as the documentation states it, on the lines as
// given: a line maps a file to a place unless a later line takes the file
// (a plain line, an overlay, an exclusion) or the place (a plain line, a
// ditto, an exclusion). Matching goes through std::regex, whose greedy
// groups take what the map's wildcards take.
class Reference {
 public:
  explicit Reference(const std::vector<std::string>& lines) {
    for (const std::string& text : lines) lines_.push_back(parse(text));
  }

  std::vector<std::string> translateAll(const std::string& path, MapDirection from) const {
    std::vector<std::string> places;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (line.type == MapType::exclude) continue;
      const Side& source = from == kForth ? line.left : line.right;
      const Side& target = from == kForth ? line.right : line.left;
      std::smatch m;
      if (!std::regex_match(path, m, source.regex)) continue;
      std::string place = target.fill(m, source);
      const std::string& file = from == kForth ? path : place;
      const std::string& where = from == kForth ? place : path;
      if (!takenLater(i, file, where)) places.push_back(place);
    }
    return places;
  }

 private:
  struct Side {
    std::regex regex;
    std::vector<std::string> pieces;  // literal texts around the wildcards
    std::vector<std::string> names;   // each wildcard's pairing name
    std::string fill(const std::smatch& m, const Side& source) const {
      std::string out = pieces[0];
      for (std::size_t k = 0; k < names.size(); ++k) {
        std::size_t s = 0;
        while (source.names[s] != names[k]) ++s;
        out += m[s + 1].str() + pieces[k + 1];
      }
      return out;
    }
  };
  struct Line {
    MapType type;
    Side left, right;
  };

  static Side side(const std::string& text) {
    Side s;
    std::string pattern;
    s.pieces.emplace_back();
    int any = 0, star = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 3, "...") == 0) {
        pattern += "(.*)";
        s.names.push_back("any" + std::to_string(any++));
        s.pieces.emplace_back();
        i += 3;
      } else if (text[i] == '*' || text.compare(i, 2, "%%") == 0) {
        pattern += "([^/]*)";
        s.names.push_back(text[i] == '*' ? "star" + std::to_string(star++) : text.substr(i, 3));
        s.pieces.emplace_back();
        i += text[i] == '*' ? 1 : 3;
      } else {
        if (std::string("\\^$.|?*+()[]{}").find(text[i]) != std::string::npos) pattern += '\\';
        pattern += text[i];
        s.pieces.back() += text[i];
        ++i;
      }
    }
    s.regex = std::regex(pattern);
    return s;
  }

  static Line parse(const std::string& text) {
    Line line{MapType::include, {}, {}};
    std::size_t at = 0;
    if (text[0] == '-') line.type = MapType::exclude;
    if (text[0] == '+') line.type = MapType::overlay;
    if (text[0] == '&') line.type = MapType::ditto;
    if (line.type != MapType::include) at = 1;
    const std::size_t space = text.find(' ', at);
    line.left = side(text.substr(at, space - at));
    line.right = side(text.substr(space + 1));
    return line;
  }

  bool takenLater(std::size_t i, const std::string& file, const std::string& where) const {
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      const Line& later = lines_[j];
      if (later.type != MapType::ditto && std::regex_match(file, later.left.regex)) return true;
      if (later.type != MapType::overlay && std::regex_match(where, later.right.regex)) return true;
    }
    return false;
  }

  std::vector<Line> lines_;
};

// Random views of plain lines, exclusions, overlays and dittos over a few
// short names, with `...`, `*` and reordered positional specifiers.
class RandomViews {
 public:
  explicit RandomViews(unsigned seed) : random_(seed) {}

  std::vector<std::string> view(bool oneToOne) {
    std::vector<std::string> lines;
    const int count = 1 + pick(6);
    for (int k = 0; k < count; ++k) {
      std::string mark;
      const int kind = pick(oneToOne ? 4 : 7);
      if (kind == 3) mark = "-";
      if (kind == 4) mark = "+";
      if (kind == 5) mark = "&";
      const std::string left = dirs(), right = dirs();
      // The last kind splits a name at one of several x's: which split the
      // wildcards take shows on the other side.
      switch (pick(oneToOne ? 3 : 4)) {
        case 0:
          lines.push_back(mark + "//depot/" + left + "... //ws/" + right + "...");
          break;
        case 1:
          lines.push_back(mark + "//depot/" + left + "*/x* //ws/" + right + "*/x*");
          break;
        case 2:
          lines.push_back(mark + "//depot/" + left + "%%1/%%2.c //ws/" + right + "%%2/%%1.c");
          break;
        default:
          lines.push_back(mark + "//depot/" + left + "%%1x%%2 //ws/" + right + "%%2-%%1");
      }
    }
    return lines;
  }

  std::string path(const char* root) { return std::string(root) + dirs() + dirs() + name(); }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::string dirs() {
    static const char* const kDirs[] = {"", "a/", "b/", "a/b/", "x/", "b/a/"};
    return kDirs[pick(6)];
  }
  std::string name() {
    static const char* const kNames[] = {"f", "x.c", "a.c", "xa.c", "xx", "axbxc", "a-b-c"};
    return kNames[pick(7)];
  }
  std::mt19937 random_;
};

// The disambiguated table, the index and the matcher against the rule on
// the lines as given, in both directions.
TEST(Map, AgreesWithTheRuleOnRandomViews) {
  RandomViews random(20270104);
  const Map root = mapOf({"//ws/... /r/..."});
  for (int round = 0; round < 300; ++round) {
    const std::vector<std::string> lines = random.view(false);
    Map map = mapOf(lines);
    Reference reference(lines);
    for (int k = 0; k < 20; ++k) {
      const bool forth = k % 2 == 0;
      const std::string path = random.path(forth ? "//depot/" : "//ws/");
      const MapDirection from = forth ? kForth : kBack;
      SCOPED_TRACE(::testing::PrintToString(lines) + " " + path);
      const std::vector<std::string> expected = reference.translateAll(path, from);
      ASSERT_EQ(map.TranslateAll(path, from), expected);
      ASSERT_EQ(map.Translate(path, from),
                expected.empty() ? std::nullopt : std::optional(expected.back()));
      if (!forth) continue;
      // Joined with a root, each place lands under it.
      std::vector<std::string> local;
      for (const std::string& place : expected) local.push_back("/r/" + place.substr(5));
      ASSERT_EQ(Map::Join(map, root).TranslateAll(path), local);
    }
  }
}

// Wherever a map is one-to-one (no overlays, no dittos), a path translated
// and translated back is the path again, and a join with a one-to-one map
// translates as the two maps one after the other.
TEST(Map, RoundTripsWhereOneToOne) {
  RandomViews random(7);
  for (int round = 0; round < 300; ++round) {
    const std::vector<std::string> lines = random.view(true);
    Map map = mapOf(lines);
    Map rooted = Map::Join(map, mapOf({"//ws/... /home/ana/ws/..."}));
    for (int k = 0; k < 20; ++k) {
      const std::string path = random.path("//depot/");
      SCOPED_TRACE(::testing::PrintToString(lines) + " " + path);
      std::optional<std::string> place = map.Translate(path);
      if (place) {
        ASSERT_EQ(map.Translate(*place, kBack), path);
      }
      const std::string client = random.path("//ws/");
      std::optional<std::string> file = map.Translate(client, kBack);
      if (file) {
        ASSERT_EQ(map.Translate(*file), client);
      }
      std::optional<std::string> local = rooted.Translate(path);
      ASSERT_EQ(local, place ? std::optional("/home/ana/ws/" + place->substr(5)) : std::nullopt);
    }
  }
}

}  // namespace

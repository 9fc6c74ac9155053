// SPDX-License-Identifier: MIT
// Map: view lines read, held, written back and refused, the documented
// examples of translating, joining and copying.
#include <depotdump/map.h>
#include <depotdump/records.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/map_lines.h"

namespace {

using maptest::kBack;
using maptest::kForth;
using maptest::mapOf;
using p4::Map;
using p4::MapCase;
using p4::MapDirection;
using p4::MapLine;
using p4::MapType;

std::vector<std::string> texts(const Map& map) {
  auto [held, err] = map.Lines();
  EXPECT_FALSE(err) << err.text();
  std::vector<std::string> lines;
  for (const MapLine& line : held) lines.push_back(line.text());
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
  EXPECT_EQ(map.Count().count, 4u);
  std::vector<MapLine> lines = map.Lines().lines;
  EXPECT_EQ(lines[1].type, MapType::exclude);
  EXPECT_EQ(lines[1].left, "//depot/d2/...");
  EXPECT_EQ(lines[1].right, "//client/d2/...");
}

// user guide, Configure workspace views (map one depot file to several
// places): with `&`, all three places, in view order; Translate gives the
// plain line's, the file's own place.
TEST(Map, DittoGivesEveryPlaceInViewOrder) {
  Map map =
      mapOf({"//Acme/images/logo.png //ws/a/logo.png", "&//Acme/images/logo.png //ws/b/logo.png",
             "&//Acme/images/logo.png //ws/c/logo.png"});
  EXPECT_EQ(map.TranslateAll("//Acme/images/logo.png"),
            (std::vector<std::string>{"//ws/a/logo.png", "//ws/b/logo.png", "//ws/c/logo.png"}));
  EXPECT_EQ(map.Translate("//Acme/images/logo.png"), "//ws/a/logo.png");
  for (const char* place : {"//ws/a/logo.png", "//ws/b/logo.png", "//ws/c/logo.png"})
    EXPECT_EQ(map.TranslateAll(place, kBack), std::vector<std::string>{"//Acme/images/logo.png"});
  // A later ditto line takes the place it maps to from the earlier lines.
  Map taken = mapOf({"//depot/... //ws/...", "&//depot/b/... //ws/a/..."});
  EXPECT_EQ(taken.TranslateAll("//depot/a/x"), std::vector<std::string>{});
  EXPECT_EQ(taken.TranslateAll("//depot/b/x"), (std::vector<std::string>{"//ws/b/x", "//ws/a/x"}));
}

// user guide, Configure workspace views (overlay): going back, a place
// gives both files, and Translate the overlay's, as it wins the place; a
// reversed overlay is a ditto, and the reversed map still gives its file.
TEST(Map, OverlayGivesEveryFileOfAPlace) {
  Map map = mapOf({"//Acme/proj1/... //joe/project/...", "+//Acme/proj2/... //joe/project/..."});
  EXPECT_EQ(map.TranslateAll("//joe/project/a.c", kBack),
            (std::vector<std::string>{"//Acme/proj1/a.c", "//Acme/proj2/a.c"}));
  EXPECT_EQ(map.Translate("//joe/project/a.c", kBack), "//Acme/proj2/a.c");
  EXPECT_EQ(map.Reverse().Translate("//joe/project/a.c"), "//Acme/proj2/a.c");
  EXPECT_EQ(map.Reverse().TranslateAll("//joe/project/a.c"),
            map.TranslateAll("//joe/project/a.c", kBack));
  EXPECT_EQ(map.Reverse().Lines().lines.back().type, MapType::ditto);
  EXPECT_EQ(map.Reverse().Reverse().TranslateAll("//joe/project/a.c", kBack),
            map.TranslateAll("//joe/project/a.c", kBack));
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
  EXPECT_EQ(later.Count().count, 1u);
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
      {"//depot/... C:ws\\...",
       "\"C:ws\\...\" is neither a depot or client path (//...) nor an absolute local path"},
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

}  // namespace

namespace {

// user guide, spaces in names: the mark of a quoted side stands inside the
// quotes; both forms are read.
TEST(Map, WritesTheMarkInsideTheQuotes) {
  const MapLine excluded{MapType::exclude, "//depot/document 2/file2", "//ws/document2/file2"};
  EXPECT_EQ(excluded.text(), "\"-//depot/document 2/file2\" //ws/document2/file2");
  EXPECT_EQ((MapLine{MapType::overlay, "//depot/a", "//ws/b c"}.text()), "+//depot/a \"//ws/b c\"");
  for (const char* line : {"\"-//depot/document 2/file2\" //ws/document2/file2",
                           "-\"//depot/document 2/file2\" //ws/document2/file2"}) {
    SCOPED_TRACE(line);
    Map map = mapOf({"\"//depot/document 2/...\" //ws/document2/...", line});
    EXPECT_EQ(map.Translate("//depot/document 2/file2"), std::nullopt);
    EXPECT_EQ(map.Translate("//depot/document 2/file3"), "//ws/document2/file3");
    EXPECT_EQ(texts(map).back(), excluded.text());
  }
}

// A client root on Windows, as its form writes it: a drive with either
// separator, or a share. What a wildcard takes is written with the
// separators of the side it goes to; a path may use either separator
// against a side of backslashes, and `*` stops at both.
TEST(Map, TranslatesToAndFromWindowsRoots) {
  struct Row {
    std::string line, path;
    MapDirection direction;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"//ws/... C:\\ws\\...", "//ws/a/b.c", kForth, "C:\\ws\\a\\b.c"},
      {"//ws/... C:\\ws\\...", "C:\\ws\\a\\b.c", kBack, "//ws/a/b.c"},
      {"//ws/... C:\\ws\\...", "C:/ws/a/b.c", kBack, "//ws/a/b.c"},
      {"//ws/... C:\\ws\\...", "C:\\other\\b.c", kBack, std::nullopt},
      {"//ws/... c:/ws/...", "//ws/a/b.c", kForth, "c:/ws/a/b.c"},
      {"//ws/... c:/ws/...", "c:/ws/a/b.c", kBack, "//ws/a/b.c"},
      {"//ws/... \\\\server\\share\\ws\\...", "//ws/a/b.c", kForth,
       "\\\\server\\share\\ws\\a\\b.c"},
      {"//ws/... \\\\server\\share\\ws\\...", "\\\\server\\share\\ws\\a\\b.c", kBack, "//ws/a/b.c"},
      {"//ws/* C:\\ws\\*", "C:\\ws\\a\\b.c", kBack, std::nullopt},
      {"//ws/* C:\\ws\\*", "C:\\ws\\b.c", kBack, "//ws/b.c"},
      {"//ws/%%1/%%2 \"D:\\my ws\\%%2\\%%1\"", "//ws/a/b", kForth, "D:\\my ws\\b\\a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line + " " + row.path);
    Map map = mapOf({row.line});
    EXPECT_EQ(map.Translate(row.path, row.direction), row.expected);
  }
  Map local = Map::Join(mapOf({"//depot/main/... //ws/..."}), mapOf({"//ws/... C:\\ws\\..."}));
  EXPECT_EQ(local.Translate("//depot/main/a/b.c"), "C:\\ws\\a\\b.c");
  EXPECT_EQ(local.Translate("C:\\ws\\a\\b.c", kBack), "//depot/main/a/b.c");
}

// Where ditto lines alone map a file, Translate gives the first of their
// places; a ditto after a plain line leaves the plain line's.
TEST(Map, TranslatesByTheFilesOwnLine) {
  Map dittos = mapOf({"&//depot/a //ws/x", "&//depot/a //ws/y"});
  EXPECT_EQ(dittos.Translate("//depot/a"), "//ws/x");
  Map later = mapOf({"//depot/... //ws/...", "&//depot/a/... //ws/b/..."});
  EXPECT_EQ(later.Translate("//depot/a/f"), "//ws/a/f");
  EXPECT_EQ(later.TranslateAll("//depot/a/f"), (std::vector<std::string>{"//ws/a/f", "//ws/b/f"}));
}

// Two places of one file that the second map brings to one place: the
// join lists it once.
TEST(Map, JoinListsEachPathOnce) {
  Map first = mapOf({"//depot/a //ws/x", "&//depot/a //ws/y"});
  Map second = mapOf({"//ws/x /r/f", "+//ws/y /r/f"});
  EXPECT_EQ(Map::Join(first, second).TranslateAll("//depot/a"), std::vector<std::string>{"/r/f"});
  EXPECT_EQ(Map::Join(first, second).TranslateAll("/r/f", kBack),
            std::vector<std::string>{"//depot/a"});
}

// A join is never refused, however long its lines; making the
// disambiguated lines is, past its cap, with the cap as the reason.
TEST(Map, RefusesOnlyPastTheStatedCap) {
  const std::string name(1 << 20, 'n');
  Map literal = mapOf({"//d/" + name + " //w/" + name});
  auto [self, err] =
      Map::JoinChecked(literal, MapDirection::leftToRight, literal, MapDirection::rightToLeft);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(self.Translate("//d/" + name), "//d/" + name);
  EXPECT_EQ(self.Count().count, 1u);
  Map crowded = mapOf(
      {"//d/*x*x*x*x*x*x*x*x //w/*x*x*x*x*x*x*x*x", "//d/*x*x*x*x*x*x*x*x //w/*x*x*x*x*x*x*x*x"});
  auto [lines, tooMany] = crowded.Lines();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(tooMany.kind(), p4::ErrorKind::badView);
  EXPECT_EQ(tooMany.text(),
            "disambiguated lines: making them would take more than the 10000000 steps of merging "
            "allowed (and 4 a byte of the lines)");
  EXPECT_EQ(crowded.Count().err.text(), tooMany.text());
  // The map itself translates.
  EXPECT_EQ(crowded.Translate("//d/axbxcxdxexfxgxhx"), "//w/axbxcxdxexfxgxhx");
}

// The shapes that made the held lines grow with the square and their making
// with the cube, small, and lines crowded with wildcards against long paths
// that almost match them: the answers the rule gives.
TEST(Map, AnswersHostileShapesByTheRule) {
  std::vector<std::string> overlapping;
  for (int i = 1; i <= 40; ++i) overlapping.push_back("//d/... //w/" + std::to_string(i) + "/...");
  Map over = mapOf(overlapping);
  EXPECT_EQ(over.TranslateAll("//d/a/b"), std::vector<std::string>{"//w/40/a/b"});
  EXPECT_EQ(over.Translate("//w/40/a/b", kBack), "//d/a/b");
  EXPECT_EQ(over.Translate("//w/7/a/b", kBack), std::nullopt);

  std::vector<std::string> table = {"//..."};
  for (int i = 0; i < 20; ++i) {
    table.push_back("-//depot/secret" + std::to_string(i) + "/...");
    table.push_back("//depot/secret" + std::to_string(i) + "/pub/...");
  }
  Map protections = mapOf(table);
  EXPECT_TRUE(protections.Includes("//depot/other/f"));
  EXPECT_FALSE(protections.Includes("//depot/secret7/f"));
  EXPECT_TRUE(protections.Includes("//depot/secret7/pub/f"));
  EXPECT_FALSE(protections.Includes("//depot/secret7/public/f"));

  // Each wildcard takes as much as it can, the first first.
  Map three = mapOf({"//d/%%1a%%2a%%3a //w/%%3-%%2-%%1"});
  EXPECT_EQ(three.Translate("//d/aaaaaa"), "//w/--aaa");
  EXPECT_EQ(three.Translate("//d/" + std::string(5000, 'a') + "b"), std::nullopt);
  std::string sixteen;
  for (int k = 0; k < 16; ++k) sixteen += "*a";
  Map crowded = mapOf({"//d/" + sixteen + " //w/" + sixteen});
  EXPECT_EQ(crowded.Translate("//d/" + std::string(5000, 'a') + "b"), std::nullopt);
  EXPECT_EQ(crowded.Translate("//d/" + std::string(20, 'a')), "//w/" + std::string(20, 'a'));
  Map any = mapOf({"//d/...a...a...a.c //w/...a...a...a.c"});
  EXPECT_EQ(any.Translate("//d/" + std::string(5000, 'a') + "/b"), std::nullopt);
  EXPECT_EQ(any.Translate("//d/x/a/a/a.c"), "//w/x/a/a/a.c");

  // A suffix excluded from the whole depot late in a long view is no
  // longer refused.
  std::vector<std::string> view = {"//depot/... //ws/..."};
  for (int p = 0; p < 30; ++p) {
    const std::string n = std::to_string(p);
    view.push_back("//depot/p" + n + "/... //ws/q" + n + "/...");
    view.push_back("-//depot/p" + n + "/....o //ws/q" + n + "/....o");
    view.push_back("//depot/p" + n + "/%%1.%%2 //ws/q" + n + "/%%2/%%1");
  }
  view.push_back("-//depot/....tmp //ws/....tmp");
  Map client = mapOf(view);
  EXPECT_EQ(client.Translate("//depot/p3/a.tmp"), std::nullopt);
  EXPECT_EQ(client.Translate("//depot/p3/a.c"), "//ws/q3/c/a");
  EXPECT_EQ(client.Translate("//depot/p3/d/a.o"), std::nullopt);
  EXPECT_EQ(client.Translate("//depot/p3/d/e/a.c"), "//ws/q3/d/e/a.c");
  // The renaming line takes the place //ws/q3/d/a.c from the line before.
  EXPECT_EQ(client.Translate("//depot/p3/d/a.c"), std::nullopt);
}

// The index finds a node's children by their first bytes, from inside
// the node while they are few: each child of nodes of 1 to 16 children is
// found, and a byte that begins none finds nothing.
TEST(Map, FindsEveryChildOfAManyWayNode) {
  const std::string bytes = "0123456789abcdef";
  for (std::size_t count = 1; count <= bytes.size(); ++count) {
    std::vector<std::string> view;
    for (std::size_t k = 0; k < count; ++k)
      view.push_back("//d/x" + bytes.substr(k, 1) + "y/... //w/" + bytes.substr(k, 1) + "/...");
    const Map map = mapOf(view);
    for (std::size_t k = 0; k < count; ++k)
      EXPECT_EQ(map.Translate("//d/x" + bytes.substr(k, 1) + "y/f"),
                "//w/" + bytes.substr(k, 1) + "/f")
          << count << " children, byte " << k;
    EXPECT_EQ(map.Translate("//d/xzy/f"), std::nullopt) << count;
    EXPECT_EQ(map.Translate("//d/x" + bytes.substr(count - 1, 1) + "z/f"), std::nullopt) << count;
  }
}

}  // namespace

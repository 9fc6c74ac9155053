// SPDX-License-Identifier: MIT
// Map against a reference of the rule on random views: translating both
// ways and joining, and round trips where a map is one-to-one.
#include <depotdump/map.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <regex>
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

  // Every place in view order, and which of them Translate gives.
  std::vector<std::string> translateAll(const std::string& path, MapDirection from,
                                        std::size_t& first) const {
    std::vector<std::string> places;
    std::vector<bool> plain;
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
      if (!takenLater(i, file, where)) {
        places.push_back(place);
        plain.push_back(line.type == MapType::include || line.type == MapType::overlay);
      }
    }
    // Translate gives the place of the last plain line or overlay (or the
    // first place, where ditto lines alone map the path).
    first = 0;
    for (std::size_t k = places.size(); k-- > 0;)
      if (plain[k]) {
        first = k;
        break;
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
    line.right = space == std::string::npos ? line.left : side(text.substr(space + 1));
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
      switch (pick(oneToOne ? 3 : 5)) {
        case 0:
          lines.push_back(mark + "//depot/" + left + "... //ws/" + right + "...");
          break;
        case 1:
          lines.push_back(mark + "//depot/" + left + "*/x* //ws/" + right + "*/x*");
          break;
        case 2:
          lines.push_back(mark + "//depot/" + left + "%%1/%%2.c //ws/" + right + "%%2/%%1.c");
          break;
        case 3:
          lines.push_back(mark + "//depot/" + left + "%%1x%%2 //ws/" + right + "%%2-%%1");
          break;
        default:
          // One side, which maps to itself, on either.
          lines.push_back(mark + (pick(2) == 0 ? "//depot/" : "//ws/") + left + "...");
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

// The index and the matcher against the rule on the lines as given, in
// both directions, for the map built at once and for one built line by
// line after its first half.
TEST(Map, AgreesWithTheRuleOnRandomViews) {
  RandomViews random(20270104);
  const Map root = mapOf({"//ws/... /r/..."});
  for (int round = 0; round < 300; ++round) {
    const std::vector<std::string> lines = random.view(false);
    Map map = mapOf(lines);
    const std::size_t half = lines.size() / 2;
    Map grown = mapOf({lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(half)});
    for (std::size_t k = half; k < lines.size(); ++k) ASSERT_FALSE(grown.Insert(lines[k]));
    Reference reference(lines);
    for (int k = 0; k < 20; ++k) {
      const bool forth = k % 2 == 0;
      const std::string path = random.path(forth ? "//depot/" : "//ws/");
      const MapDirection from = forth ? kForth : kBack;
      SCOPED_TRACE(::testing::PrintToString(lines) + " " + path);
      std::size_t first = 0;
      const std::vector<std::string> expected = reference.translateAll(path, from, first);
      ASSERT_EQ(map.TranslateAll(path, from), expected);
      ASSERT_EQ(grown.TranslateAll(path, from), expected);
      ASSERT_EQ(map.Translate(path, from),
                expected.empty() ? std::nullopt : std::optional(expected[first]));
      if (!forth) continue;
      // Joined with a root, each place under //ws/ lands under it.
      std::vector<std::string> local;
      for (const std::string& place : expected)
        if (place.starts_with("//ws/")) local.push_back("/r/" + place.substr(5));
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

// A join translates as its two maps in turn, whatever they are: each place
// of the first through the second, each path once, and Translate the
// second's of the first's.
TEST(Map, JoinTranslatesAsTheTwoInTurn) {
  RandomViews random(2027);
  auto renamed = [](std::string line, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = line.find(from)) != std::string::npos;)
      line.replace(at, from.size(), to);
    return line;
  };
  for (int round = 0; round < 300; ++round) {
    const std::vector<std::string> first = random.view(false);
    // A second view from //ws/ to //out/.
    std::vector<std::string> second;
    for (const std::string& line : random.view(false))
      second.push_back(renamed(renamed(line, "//ws/", "//out/"), "//depot/", "//ws/"));
    const Map a = mapOf(first), b = mapOf(second);
    const Map joined = Map::Join(a, b);
    const Reference ra(first), rb(second);
    for (int k = 0; k < 10; ++k) {
      const std::string path = random.path("//depot/");
      SCOPED_TRACE(::testing::PrintToString(first) + " " + ::testing::PrintToString(second) + " " +
                   path);
      std::size_t ignored = 0;
      std::vector<std::string> expected;
      for (const std::string& between : ra.translateAll(path, kForth, ignored))
        for (const std::string& place : rb.translateAll(between, kForth, ignored))
          if (std::find(expected.begin(), expected.end(), place) == expected.end())
            expected.push_back(place);
      ASSERT_EQ(joined.TranslateAll(path), expected);
      std::optional<std::string> between = a.Translate(path);
      std::optional<std::string> place = between ? b.Translate(*between) : std::nullopt;
      if (!place && !expected.empty()) place = expected.front();
      ASSERT_EQ(joined.Translate(path), place);
    }
  }
}

}  // namespace

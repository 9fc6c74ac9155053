// SPDX-License-Identifier: MIT
// The views and paths the map's benchmarks measure: a client view of
// realistic shape, a protections-style table, the hostile shapes (many
// overlapping lines, a line crowded with wildcards and a long path that
// almost matches it), and the way a script author translates: each line a
// regular expression, tried from the last line up.
#ifndef DEPOTDUMP_BENCH_MAP_SHAPES_H
#define DEPOTDUMP_BENCH_MAP_SHAPES_H

#include <cstddef>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace bench {

// A client view of `lines` lines: the whole depot, then per project a
// directory renamed, a subtree and a suffix excluded, a library overlaid,
// documents renamed by `%%n`; three suffixes excluded from the whole depot
// at 44%, 66% and 88% of the lines.
inline std::vector<std::string> clientView(std::size_t lines) {
  std::vector<std::string> view = {"//depot/... //ws/..."};
  const char* const suffixes[] = {"tmp", "log", "png"};
  std::size_t global = 0;
  for (std::size_t p = 0; view.size() < lines; ++p) {
    const std::string proj = "//depot/proj" + std::to_string(p) + "/";
    const std::string place = "//ws/p" + std::to_string(p) + "/";
    const std::string each[] = {
        proj + "... " + place + "...",
        "-" + proj + "build/... " + place + "build/...",
        "-" + proj + "....o " + place + "....o",
        "+//depot/lib" + std::to_string(p) + "/... " + place + "lib/...",
        proj + "docs/%%1.%%2 " + place + "docs/%%2/%%1",
    };
    for (const std::string& line : each) {
      if (view.size() >= lines) break;
      view.push_back(line);
      if (global < 3 && view.size() >= lines * (44 + 22 * global) / 100 && lines >= 10) {
        const std::string s = suffixes[global++];
        view.push_back("-//depot/...." + s + " //ws/...." + s);
      }
    }
  }
  view.resize(lines);
  return view;
}

// Depot paths: four in five in the projects the view names whole (their
// sources, documents, builds, objects, temporary files), the rest in
// libraries or in projects it does not name, so that a path meets the same
// lines at every size of view.
inline std::vector<std::string> clientPaths(std::size_t lines, std::size_t count) {
  std::size_t projects = 0;
  for (const std::string& line : clientView(lines))
    projects += line.find("/docs/%%1.%%2 ") != std::string::npos;
  std::mt19937 random(2027);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const char* const dirs[] = {"src/", "src/core/", "docs/", "build/", "test/unit/", ""};
  const char* const names[] = {"main.c", "util.h", "README", "a.tmp", "b.o", "guide.txt"};
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const bool inside = pick(5) != 0;
    const std::string top = inside || pick(2) == 0 ? "proj" : "lib";
    const std::size_t project = inside ? pick(projects) : projects + pick(projects + 1);
    paths.push_back("//depot/" + top + std::to_string(project) + "/" + dirs[pick(6)] +
                    names[pick(6)]);
  }
  return paths;
}

// `//...`, then per secret directory its exclusion and a re-inclusion of a
// directory below it: one-sided lines, as a protections table holds them.
inline std::vector<std::string> protections(std::size_t lines) {
  std::vector<std::string> table = {"//..."};
  for (std::size_t i = 0; table.size() < lines; ++i) {
    table.push_back("-//depot/secret" + std::to_string(i) + "/...");
    if (table.size() < lines) table.push_back("//depot/secret" + std::to_string(i) + "/pub/...");
  }
  return table;
}

inline std::vector<std::string> protectionPaths(std::size_t lines, std::size_t count) {
  std::mt19937 random(2028);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const char* const below[] = {"", "pub/", "pub/x/", "other/"};
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    paths.push_back("//depot/secret" + std::to_string(pick(lines / 2 + 10)) + "/" + below[pick(4)] +
                    "f" + std::to_string(pick(100)) + ".c");
  return paths;
}

// `//d/... //w/I/...` for I from 1: every line over every earlier one.
inline std::vector<std::string> overlapping(std::size_t lines) {
  std::vector<std::string> view;
  for (std::size_t i = 1; i <= lines; ++i)
    view.push_back("//d/... //w/" + std::to_string(i) + "/...");
  return view;
}

// A line of `wildcards` `*`s, each before an `a`, and a path of `bytes`
// `a`s with a `/` in the middle, which the line almost matches: it begins
// and ends as the line does, but no `*` takes the `/`.
inline std::string crowdedLine(std::size_t wildcards) {
  std::string side;
  for (std::size_t k = 0; k < wildcards; ++k) side += "*a";
  return "//d/" + side + " //w/" + side;
}

inline std::string almostMatching(std::size_t bytes) {
  return "//d/" + std::string(bytes / 2, 'a') + "/" + std::string(bytes - bytes / 2, 'a');
}

// The script author's way: each line's source side a regular expression
// (`...` as `(.*)`, `*` and `%%N` as `([^/]*)`), tried from the last line
// up; the first that matches gives the path (an exclusion: none).
class RegexView {
 public:
  explicit RegexView(const std::vector<std::string>& lines) {
    for (const std::string& text : lines) lines_.push_back(parse(text));
  }

  std::optional<std::string> translate(const std::string& path) const {
    std::smatch m;
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
      if (!std::regex_match(path, m, line->source)) continue;
      if (line->exclude) return std::nullopt;
      std::string out = line->pieces[0];
      for (std::size_t k = 0; k < line->groups.size(); ++k)
        out += m[line->groups[k]].str() + line->pieces[k + 1];
      return out;
    }
    return std::nullopt;
  }

 private:
  struct Line {
    bool exclude = false;
    std::regex source;
    std::vector<std::string> pieces;  // the target's literal texts
    std::vector<std::size_t> groups;  // per target wildcard, its group
  };

  // The wildcards of a side in order, each named as it pairs (`...` and
  // `*` by their count, `%%N` by N), and the literal texts around them.
  static void split(const std::string& side, std::vector<std::string>& names,
                    std::vector<std::string>& pieces, std::string* regex) {
    int any = 0, star = 0;
    pieces.emplace_back();
    for (std::size_t i = 0; i < side.size();) {
      if (side.compare(i, 3, "...") == 0) {
        names.push_back(std::string("a").append(std::to_string(any++)));
        if (regex) *regex += "(.*)";
        pieces.emplace_back();
        i += 3;
      } else if (side[i] == '*' || side.compare(i, 2, "%%") == 0) {
        names.push_back(side[i] == '*' ? std::string("s").append(std::to_string(star++))
                                       : side.substr(i, 3));
        if (regex) *regex += "([^/]*)";
        pieces.emplace_back();
        i += side[i] == '*' ? 1 : 3;
      } else {
        if (regex && std::string("\\^$.|?*+()[]{}").find(side[i]) != std::string::npos)
          *regex += '\\';
        if (regex) *regex += side[i];
        pieces.back() += side[i++];
      }
    }
  }

  static Line parse(std::string text) {
    Line line;
    if (text[0] == '-' || text[0] == '+' || text[0] == '&') {
      line.exclude = text[0] == '-';
      text.erase(0, 1);
    }
    const std::size_t space = text.find(' ');
    const std::string left = text.substr(0, space);
    const std::string right = space == std::string::npos ? left : text.substr(space + 1);
    std::vector<std::string> sourceNames, targetNames, sourcePieces;
    std::string regex;
    split(left, sourceNames, sourcePieces, &regex);
    split(right, targetNames, line.pieces, nullptr);
    for (const std::string& name : targetNames)
      for (std::size_t k = 0; k < sourceNames.size(); ++k)
        if (sourceNames[k] == name) line.groups.push_back(k + 1);
    line.source = std::regex(regex);
    return line;
  }

  std::vector<Line> lines_;
};

}  // namespace bench

#endif  // DEPOTDUMP_BENCH_MAP_SHAPES_H

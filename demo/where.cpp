// SPDX-License-Identifier: MIT
// `where`: where each file maps in the workspace, by the client's view.
//
// The view is read here on its own, by the rule as Perforce documents it,
// line by line and without any table: a line maps a file to a place unless
// a later line takes the file (a plain line, an overlay, an exclusion) or
// the place (a plain line, a ditto, an exclusion). The library's Map
// answers by the same rule through its own index and matcher; the tests
// compare the two.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depot.h"
#include "families.h"

namespace demo {

std::vector<std::string> clientView(std::string_view client) {
  const std::string ws = "//" + std::string(client) + "/";
  return {
      "//depot/... " + ws + "...",
      "-//depot/main/secret/... " + ws + "main/secret/...",
      "//depot/lib/... " + ws + "main/lib/...",
      "+//depot/patches/... " + ws + "main/extra/...",
      "&//depot/main/docs/LICENSE " + ws + "LICENSE",
      "-//depot/....tmp " + ws + "....tmp",
      "//depot/main/%%1.orig " + ws + "orig/%%1",
  };
}

namespace {

// One side of a view line: literal bytes and wildcards, each wildcard
// named so that it finds its partner on the other side.
struct Piece {
  std::string literal;  // empty for a wildcard
  bool crossesSlash = false;
  std::string name;  // "...0", "*1", "%%2"
};
using Side = std::vector<Piece>;

Side sideOf(std::string_view text) {
  Side side;
  int dots = 0, stars = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 3) == "...") {
      side.push_back({"", true, "..." + std::to_string(dots++)});
      i += 3;
    } else if (text[i] == '*') {
      side.push_back({"", false, "*" + std::to_string(stars++)});
      i += 1;
    } else if (text.substr(i, 2) == "%%") {
      side.push_back({"", false, std::string(text.substr(i, 3))});
      i += 3;
    } else {
      if (side.empty() || !side.back().name.empty()) side.push_back({});
      side.back().literal += text[i++];
    }
  }
  return side;
}

struct Taken {
  std::string name;
  std::string text;
};

// Matches the pieces from `k` against the path from `at`, each wildcard
// trying its longest take first.
bool match(const Side& side, std::size_t k, std::string_view path, std::size_t at,
           std::vector<Taken>& taken) {
  if (k == side.size()) return at == path.size();
  const Piece& piece = side[k];
  if (piece.name.empty())
    return path.substr(at, piece.literal.size()) == piece.literal &&
           match(side, k + 1, path, at + piece.literal.size(), taken);
  std::size_t longest = path.size() - at;
  if (!piece.crossesSlash) {
    const std::size_t slash = path.find('/', at);
    if (slash != std::string_view::npos) longest = slash - at;
  }
  for (std::size_t n = longest + 1; n-- > 0;) {
    taken.push_back({piece.name, std::string(path.substr(at, n))});
    if (match(side, k + 1, path, at + n, taken)) return true;
    taken.pop_back();
  }
  return false;
}

bool matches(const Side& side, std::string_view path) {
  std::vector<Taken> taken;
  return match(side, 0, path, 0, taken);
}

std::string filled(const Side& side, const std::vector<Taken>& taken) {
  std::string out;
  for (const Piece& piece : side) {
    if (piece.name.empty()) out += piece.literal;
    for (const Taken& t : taken)
      if (!piece.name.empty() && t.name == piece.name) out += t.text;
  }
  return out;
}

struct ViewLine {
  char mark = 0;  // 0, '-', '+' or '&'
  Side depot, client;
};

std::vector<ViewLine> viewLines(std::string_view client) {
  std::vector<ViewLine> lines;
  for (std::string_view text : clientView(client)) {
    ViewLine line;
    if (text[0] == '-' || text[0] == '+' || text[0] == '&') {
      line.mark = text[0];
      text.remove_prefix(1);
    }
    const std::size_t space = text.find(' ');
    line.depot = sideOf(text.substr(0, space));
    line.client = sideOf(text.substr(space + 1));
    lines.push_back(std::move(line));
  }
  return lines;
}

// A file and a place, through line `i`: each later line may take the file
// or the place.
bool takenLater(const std::vector<ViewLine>& lines, std::size_t i, std::string_view file,
                std::string_view place) {
  for (std::size_t j = i + 1; j < lines.size(); ++j) {
    if (lines[j].mark != '&' && matches(lines[j].depot, file)) return true;
    if (lines[j].mark != '+' && matches(lines[j].client, place)) return true;
  }
  return false;
}

struct Mapping {
  std::string depotFile, clientFile;
  bool unmap = false;
};

// Every mapping of a path in depot syntax (fromDepot) or client syntax, in
// view order; when there is none but the last line that matches the path
// is an exclusion, that line's mapping, marked.
std::vector<Mapping> mappingsOf(const std::vector<ViewLine>& lines, std::string_view path,
                                bool fromDepot) {
  std::vector<Mapping> found;
  std::optional<Mapping> excluded;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Side& from = fromDepot ? lines[i].depot : lines[i].client;
    const Side& to = fromDepot ? lines[i].client : lines[i].depot;
    std::vector<Taken> taken;
    if (!match(from, 0, path, 0, taken)) continue;
    const std::string other = filled(to, taken);
    Mapping m = fromDepot ? Mapping{std::string(path), other} : Mapping{other, std::string(path)};
    excluded.reset();
    if (lines[i].mark == '-') {
      excluded = Mapping{m.depotFile, m.clientFile, true};
    } else if (!takenLater(lines, i, m.depotFile, m.clientFile)) {
      found.push_back(std::move(m));
    }
  }
  if (found.empty() && excluded) found.push_back(std::move(*excluded));
  return found;
}

// A local path under the client root is read as the client path it is.
std::string asClientSyntax(const Session& s, std::string_view path) {
  const std::string root = s.clientRoot() + "/";
  if (path.starts_with(root)) return "//" + s.client + "/" + std::string(path.substr(root.size()));
  return std::string(path);
}

std::string localOf(const Session& s, std::string_view clientFile) {
  return s.clientRoot() + "/" + std::string(clientFile.substr(s.client.size() + 3));
}

// The view unmaps a mapped path with the field `unmap`, as the library
// reads it (where.h).
Records runWhere(const Session& s, const Invocation& call) {
  const std::vector<ViewLine> lines = viewLines(s.client);
  Records out;
  for (std::string_view arg : call.operands) {
    const std::string path = asClientSyntax(s, arg);
    const bool fromDepot = !path.starts_with("//" + s.client + "/");
    const std::vector<Mapping> mappings = mappingsOf(lines, path, fromDepot);
    if (mappings.empty())
      out.push_back(errorRecord(std::string(arg) + " - file(s) not in client view.\n"));
    for (const Mapping& m : mappings) {
      Record r = stat()
                     .add("depotFile", m.depotFile)
                     .add("clientFile", m.clientFile)
                     .add("path", localOf(s, m.clientFile));
      if (m.unmap) r.add("unmap", "");
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace

std::vector<Command> whereCommands() {
  return {{.name = "where",
           .usage = "where file...",
           .summary = "where each file maps in the workspace, by the client's view",
           .minOperands = 1,
           .run = runWhere}};
}

}  // namespace demo

// SPDX-License-Identifier: MIT
// One view built, and then paths translated, in a process of its own, as a
// tool that builds one view at its start meets it.
//
//     depotdump_map_fresh WAY SHAPE LINES [PATHS]
//
// WAY: `lines` (Map::FromLines), `insert` (Map::Insert line by line),
// `regex` (the script author's way: a regular expression per line, tried
// from the last line up). SHAPE: `client` (a client view of realistic
// shape), `protections` (a protections-style table; paths go through
// Includes), `overlapping` (`//d/... //w/I/...`), `crowded` (one line of
// LINES `*`s; each path is PATHS bytes that the line almost matches, and
// one is translated), `long` (one line of LINES bytes, `...` at its end),
// `literal` (one line of LINES bytes and no wildcard). PATHS: how many
// paths to translate after the build (default none). WAY may also be
// `join` (FromLines, then the map joined with its reverse, the join timed
// as the build and its lines made) or `held` (FromLines, then Lines() timed
// as the build). Prints one JSON object: build_seconds, build_faults,
// build_system_seconds, map_bytes (heap the map holds), line_bytes,
// peak_bytes (peak resident memory of the process), paths,
// translate_seconds, mapped.
#include <depotdump/map.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "map_shapes.h"
#include "measure.h"

namespace {

using Clock = std::chrono::steady_clock;

rusage usageNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s lines|insert|regex SHAPE LINES [PATHS]\n", argv[0]);
    return 2;
  }
  const std::string way = argv[1], shape = argv[2];
  const std::size_t lines = std::strtoull(argv[3], nullptr, 10);
  const std::size_t count = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
  std::vector<std::string> view;
  std::vector<std::string> paths;
  if (shape == "client") {
    view = bench::clientView(lines);
    paths = bench::clientPaths(lines, count);
  } else if (shape == "protections") {
    view = bench::protections(lines);
    paths = bench::protectionPaths(lines, count);
  } else if (shape == "overlapping") {
    view = bench::overlapping(lines);
    for (std::size_t i = 0; i < count; ++i) paths.push_back("//d/a/" + std::to_string(i) + ".c");
  } else if (shape == "crowded") {
    view = {bench::crowdedLine(lines)};
    paths = {bench::almostMatching(count)};
  } else if (shape == "long" || shape == "literal") {
    const std::string name(lines / 2, 'a');
    const std::string wild = shape == "long" ? "/..." : "";
    view = {"//d/" + name + wild + " //w/" + name + wild};
    for (std::size_t i = 0; i < count; ++i)
      paths.push_back("//d/" + name + (shape == "long" ? "/x" + std::to_string(i) : ""));
  } else {
    std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
    return 2;
  }
  std::size_t lineBytes = 0;
  for (const std::string& line : view) lineBytes += line.size();

  const std::size_t heapBefore = bench::heapInUse();
  const rusage before = usageNow();
  const Clock::time_point start = Clock::now();
  p4::Map map;
  std::unique_ptr<bench::RegexView> regex;
  std::size_t held = 0;
  if (way == "join" || way == "held") {
    auto [made, err] = p4::Map::FromLines(view);
    if (err) return 1;
    const Clock::time_point joining = Clock::now();
    map = way == "join" ? p4::Map::Join(made, made.Reverse()) : made;
    auto [lines, linesErr] = map.Lines();
    if (linesErr) {
      std::fprintf(stderr, "%s\n", std::string(linesErr.text()).c_str());
      return 1;
    }
    held = lines.size();
    std::printf("{\"joined_seconds\": %.9f, \"held_lines\": %zu}\n", since(joining), held);
    return 0;
  }
  if (way == "lines") {
    auto [made, err] = p4::Map::FromLines(view);
    if (err) {
      std::fprintf(stderr, "%s\n", std::string(err.text()).c_str());
      return 1;
    }
    map = std::move(made);
  } else if (way == "insert") {
    for (const std::string& line : view)
      if (p4::Error err = map.Insert(line)) {
        std::fprintf(stderr, "%s\n", std::string(err.text()).c_str());
        return 1;
      }
  } else {
    regex = std::make_unique<bench::RegexView>(view);
  }
  const double built = since(start);
  const rusage after = usageNow();
  const std::size_t heapAfter = bench::heapInUse();

  std::size_t mapped = 0;
  const Clock::time_point translating = Clock::now();
  const bool includes = shape == "protections";
  for (const std::string& path : paths) {
    if (regex) {
      mapped += regex->translate(path).has_value();
    } else if (includes) {
      mapped += map.Includes(path);
    } else {
      mapped += map.Translate(path).has_value();
    }
  }
  const double translated = since(translating);
  std::printf(
      "{\"build_seconds\": %.9f, \"build_faults\": %ld, \"build_system_seconds\": %.6f, "
      "\"map_bytes\": %zu, \"line_bytes\": %zu, \"peak_bytes\": %zu, \"paths\": %zu, "
      "\"translate_seconds\": %.9f, \"mapped\": %zu}\n",
      built, (after.ru_minflt + after.ru_majflt) - (before.ru_minflt + before.ru_majflt),
      seconds(after.ru_stime) - seconds(before.ru_stime), heapAfter - heapBefore, lineBytes,
      bench::peakResidentBytes(), paths.size(), translated, mapped);
  return 0;
}

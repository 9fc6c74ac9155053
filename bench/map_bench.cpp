// SPDX-License-Identifier: MIT
// Translating depot paths through a client view with Map.
//
// The view has L lines (10, 100, 1000): the whole depot first, then per
// project a renamed directory, an excluded subdirectory, an overlay of a
// library into it, a renamed file and an excluded suffix. A million depot
// paths (in the projects, their libraries, private directories, outside
// every project) are made once with a fixed seed; one iteration translates
// them all, single-threaded. paths/s and ns/path are per path; the time per
// path grows with the lines whose literal start a path begins with, not
// with L.
#include <benchmark/benchmark.h>
#include <depotdump/map.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPaths = 1'000'000;

std::vector<std::string> viewOfLines(std::size_t lines) {
  std::vector<std::string> view = {"//depot/... //ws/..."};
  for (std::size_t p = 0; view.size() < lines; ++p) {
    const std::string proj = "//depot/proj" + std::to_string(p) + "/";
    const std::string place = "//ws/renamed" + std::to_string(p) + "/";
    const std::string each[] = {
        proj + "... " + place + "...",
        "-" + proj + "private/... " + place + "private/...",
        "+//depot/lib" + std::to_string(p) + "/... " + place + "lib/...",
        proj + "README " + place + "README.txt",
        "-" + proj + "....tmp " + place + "....tmp",
    };
    for (const std::string& line : each)
      if (view.size() < lines) view.push_back(line);
  }
  return view;
}

const std::vector<std::string>& depotPaths(std::size_t projects) {
  static std::vector<std::string> paths;
  static std::size_t madeFor = 0;
  if (madeFor == projects) return paths;
  std::mt19937 random(2027);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const char* const dirs[] = {"src/", "src/core/", "doc/", "private/", "test/unit/", ""};
  const char* const names[] = {"main.c", "util.h", "README", "notes.tmp", "index.html"};
  paths.clear();
  paths.reserve(kPaths);
  for (std::size_t i = 0; i < kPaths; ++i) {
    // Some paths fall outside every project the view names.
    const std::string top = pick(4) == 0 ? "lib" : "proj";
    paths.push_back("//depot/" + top + std::to_string(pick(projects + projects / 4 + 1)) + "/" +
                    dirs[pick(6)] + names[pick(5)]);
  }
  madeFor = projects;
  return paths;
}

void BM_MapTranslate(benchmark::State& state) {
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  auto [view, err] = p4::Map::FromLines(viewOfLines(lines));
  if (err) {
    state.SkipWithError(std::string(err.text()).c_str());
    return;
  }
  const std::vector<std::string>& paths = depotPaths((lines - 1) / 5 + 1);
  std::size_t mapped = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    mapped = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
      std::optional<std::string> place = view.Translate(path);
      mapped += place.has_value();
      benchmark::DoNotOptimize(place);
    }
    spent += std::chrono::steady_clock::now() - start;
  }
  state.counters["held_lines"] = static_cast<double>(view.Count());
  state.counters["mapped"] = static_cast<double>(mapped);
  state.counters["paths/s"] = benchmark::Counter(static_cast<double>(paths.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ns/path"] =
      static_cast<double>(spent.count()) / static_cast<double>(paths.size() * state.iterations());
}
BENCHMARK(BM_MapTranslate)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

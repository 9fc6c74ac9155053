// SPDX-License-Identifier: MIT
// The view map in one process (the map cases of bench/rounds.py measure the
// goals in fresh processes, side by side):
//   BM_MapTranslate/L    a million depot paths through a client view of L
//                        lines (map_shapes.h), single-threaded; ns/path;
//   BM_RegexTranslate/L  the same paths the script author's way: a
//                        std::regex per line, tried from the last line up;
//   BM_MapFromLines/L, BM_MapInsert/L  building that view at once, or line
//                        by line;
//   BM_MapIncludes/L     a million paths through a protections-style table.
#include <benchmark/benchmark.h>
#include <depotdump/map.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "map_shapes.h"

namespace {

template <class Each>
void perPath(benchmark::State& state, const std::vector<std::string>& paths, Each each) {
  std::size_t mapped = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    mapped = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) mapped += each(path);
    spent += std::chrono::steady_clock::now() - start;
  }
  state.counters["mapped"] = static_cast<double>(mapped);
  state.counters["ns/path"] =
      static_cast<double>(spent.count()) / static_cast<double>(paths.size() * state.iterations());
}

void BM_MapTranslate(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  auto [view, err] = p4::Map::FromLines(bench::clientView(lines));
  if (err) {
    state.SkipWithError(std::string(err.text()).c_str());
    return;
  }
  perPath(state, bench::clientPaths(lines, 1'000'000), [&](const std::string& path) {
    std::optional<std::string> place = view.Translate(path);
    benchmark::DoNotOptimize(place);
    return place.has_value();
  });
}
BENCHMARK(BM_MapTranslate)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RegexTranslate(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  const bench::RegexView view(bench::clientView(lines));
  perPath(state, bench::clientPaths(lines, 100'000), [&](const std::string& path) {
    std::optional<std::string> place = view.translate(path);
    benchmark::DoNotOptimize(place);
    return place.has_value();
  });
}
BENCHMARK(BM_RegexTranslate)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_MapFromLines(benchmark::State& state) {
  const std::vector<std::string> view = bench::clientView(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto made = p4::Map::FromLines(view);
    benchmark::DoNotOptimize(made);
  }
}
BENCHMARK(BM_MapFromLines)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MapInsert(benchmark::State& state) {
  const std::vector<std::string> view = bench::clientView(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    p4::Map map;
    for (const std::string& line : view) benchmark::DoNotOptimize(map.Insert(line));
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_MapInsert)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MapIncludes(benchmark::State& state) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  auto [table, err] = p4::Map::FromLines(bench::protections(lines));
  if (err) {
    state.SkipWithError(std::string(err.text()).c_str());
    return;
  }
  perPath(state, bench::protectionPaths(lines, 1'000'000),
          [&](const std::string& path) { return table.Includes(path); });
}
BENCHMARK(BM_MapIncludes)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

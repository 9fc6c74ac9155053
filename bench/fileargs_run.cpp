// SPDX-License-Identifier: MIT
// One Stream of many file arguments, in a process of its own, timed and with
// its peak memory; the fileargs case of bench/rounds.py runs it in rounds.
//
//     depotdump_fileargs_run MODE PATHS BYTES
//
// Makes PATHS distinct paths of BYTES bytes each and streams the records a
// batching stand-in `p4` (batch_p4) writes for them, one per path. MODE
// "files" gives the paths as RunOptions::fileArguments, from a
// std::vector<std::string>; MODE "input" gives the same bytes, joined one
// per line beforehand, as RunOptions::input, with "-x -" among the
// arguments, so that the stand-in receives the same command line and input
// either way. Making the paths or the joined input is not timed. Prints one
// JSON object on standard output:
//   mode, paths, argument_bytes   what was passed (argument_bytes: the
//                                 paths' bytes, line feeds left out)
//   records                       what Stream passed
//   seconds                       wall time of the Stream call
//   cpu_seconds                   CPU time of this process (user and
//                                 system) during the call; `p4`'s is not in it
//   rss_before_bytes              resident set just before the call, the
//                                 paths (or the joined input) made
//   peak_growth_bytes             peak resident set during the call (VmHWM,
//                                 reset just before it) minus that
// The exit status is 1 when Stream fails or passes another number of records.
#include <depotdump/p4.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "measure.h"

namespace {

// Path i: "//depot/bench/" and i, padded with "x" to `bytes`.
std::string pathOf(std::size_t i, std::size_t bytes) {
  std::string path = "//depot/bench/" + std::to_string(i) + "/";
  path.resize(bytes, 'x');
  return path;
}

// User and system CPU time of this process so far, in seconds.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: depotdump_fileargs_run files|input PATHS BYTES\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
  if ((mode != "files" && mode != "input") || count == 0 || bytes < 24) {
    std::fputs("depotdump_fileargs_run: MODE is files or input, PATHS > 0, BYTES >= 24\n", stderr);
    return 2;
  }
  const p4::P4 client({.executable = DEPOTDUMP_BATCH_P4});
  std::vector<std::string> paths;
  p4::RunOptions options;
  std::vector<std::string> args{"files"};
  if (mode == "files") {
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) paths.push_back(pathOf(i, bytes));
    options.fileArguments = paths;
  } else {
    std::string joined;
    joined.reserve(count * (bytes + 1));
    for (std::size_t i = 0; i < count; ++i) (joined += pathOf(i, bytes)) += '\n';
    options.input = std::move(joined);
    args = {"-x", "-", "files"};
  }

  std::size_t records = 0;
  const std::size_t rssBefore = bench::residentBytes();
  bench::resetPeakResident();
  const double cpuStart = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const p4::Error err = client.Stream(
      args,
      [&](p4::Dict) {
        ++records;
        return true;
      },
      options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double cpu = cpuSeconds() - cpuStart;
  const std::size_t peak = bench::peakResidentBytes();
  if (err || records != count) {
    std::fprintf(stderr, "depotdump_fileargs_run: %zu records, error: %.*s\n", records,
                 static_cast<int>(err.text().size()), err.text().data());
    return 1;
  }
  std::printf(
      "{\"mode\": \"%.*s\", \"paths\": %zu, \"argument_bytes\": %zu, \"records\": %zu, "
      "\"seconds\": %.6f, \"cpu_seconds\": %.6f, \"rss_before_bytes\": %zu, \"peak_growth_bytes\": "
      "%zu}\n",
      static_cast<int>(mode.size()), mode.data(), count, count * bytes, records, took.count(), cpu,
      rssBefore, peak > rssBefore ? peak - rssBefore : 0);
  return 0;
}

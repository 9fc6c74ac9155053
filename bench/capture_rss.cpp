// SPDX-License-Identifier: MIT
// Peak resident memory of one Run, measured in a process of its own.
//
//     PATH=DIR depotdump_capture_rss ARGS...
//
// Runs `p4 -G ARGS...` (the stand-in `p4` in DIR) once with Run, keeps the
// records alive, and prints one JSON object on standard output:
//   records, pairs          what Run decoded
//   record_heap_bytes       heap the records hold (glibc mallinfo2, arena
//                           plus mmap'd blocks, after Run has freed its
//                           capture buffers)
//   max_rss_bytes           peak resident set of the whole process (VmHWM)
//   rss_before_bytes        resident set before Run: the program, its
//                           libraries and the C++ runtime
//   rss_after_bytes         resident set after Run, with the records alive
//   run_seconds             wall time of the Run call
// The exit status is 1 when Run reports an error or no records.
#include <depotdump/p4.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "measure.h"

namespace {

using bench::heapInUse;

// VmHWM of /proc/self/status, the peak of this program's own address space.
// getrusage's ru_maxrss would not do: Linux carries it across exec, so a
// parent that forked this program while holding a large heap sets its floor.
std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string field;
  while (status >> field) {
    if (field == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

std::size_t currentResidentBytes() {
  std::size_t pages = 0;
  std::size_t resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const p4::P4 client = p4::NewP4();
  const std::size_t rssBefore = currentResidentBytes();
  const std::size_t heapBefore = heapInUse();

  const auto start = std::chrono::steady_clock::now();
  const p4::RunResult run = client.Run(args);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  const std::size_t recordHeap = heapInUse() - heapBefore;
  const std::size_t maxRss = peakResidentBytes();
  const std::size_t rssAfter = currentResidentBytes();
  if (run.err || !run.results || run.results->empty()) {
    std::fprintf(stderr, "depotdump_capture_rss: run failed: %.*s\n",
                 static_cast<int>(run.err.text().size()), run.err.text().data());
    return 1;
  }
  std::size_t pairs = 0;
  for (const p4::Dict& record : *run.results) pairs += record.size();
  std::printf(
      "{\"records\": %zu, \"pairs\": %zu, \"record_heap_bytes\": %zu, "
      "\"max_rss_bytes\": %zu, \"rss_before_bytes\": %zu, \"rss_after_bytes\": %zu, "
      "\"run_seconds\": %.6f}\n",
      run.results->size(), pairs, recordHeap, maxRss, rssBefore, rssAfter, took.count());
  return 0;
}

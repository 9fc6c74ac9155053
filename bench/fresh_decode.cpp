// SPDX-License-Identifier: MIT
// One decode of a stream, or its floor, in a process of its own.
//
//     depotdump_fresh_decode decode|chunks|copy STREAM_FILE [thp-off]
//     depotdump_fresh_decode touch MIB
//
// Reads STREAM_FILE into memory, then times one thing, the only work of the
// process that touches fresh memory:
//   decode  the bytes copied into an InputBuffer (untimed), then an
//           Unmarshal loop over them into Results (timed);
//   chunks  the same, but decoded the way Run decodes what it captures
//           (the library's record collector, records in shared chunks);
//   copy    one memcpy of the bytes into memory mapped for it (timed).
// Prints one JSON object: seconds, bytes, records, page_faults and
// system_seconds (the kernel's share of the process's time), the last two of
// the timed part. The exit status is 1 when decoding fails. With `thp-off`
// transparent huge pages are disabled for the process first
// (PR_SET_THP_DISABLE), whatever the library asks for.
//
// `touch` stands for another large program run before a decode: it writes
// every page of MIB MiB of fresh memory and exits, leaving the system's free
// memory as such a program leaves it.
#include <depotdump/p4.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#if __has_include("run/record_stream.h")
#include "run/record_stream.h"
#elif __has_include("marshal/record_stream.h")
#include "marshal/record_stream.h"
#else
#include "record_stream.h"
#endif
#include "measure.h"

namespace {

using Clock = std::chrono::steady_clock;

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

double systemSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
}

void report(double seconds, std::size_t bytes, std::size_t records, long faults,
            double systemSeconds) {
  std::printf(
      "{\"seconds\": %.9f, \"bytes\": %zu, \"records\": %zu, \"page_faults\": %ld, "
      "\"system_seconds\": %.6f}\n",
      seconds, bytes, records, faults, systemSeconds);
}

}  // namespace

// Writes one byte of every page of `mib` MiB of fresh memory.
int touch(std::size_t mib) {
  std::size_t bytes = mib << 20;
  void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) return 1;
  auto* pages = static_cast<volatile char*>(fresh);
  for (std::size_t at = 0; at < bytes; at += 4096) pages[at] = 1;
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "touch")
    return touch(std::strtoull(argv[2], nullptr, 10));
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "thp-off")) {
    std::fputs(
        "usage: depotdump_fresh_decode decode|chunks|copy STREAM_FILE [thp-off]\n"
        "       depotdump_fresh_decode touch MIB\n",
        stderr);
    return 2;
  }
  if (argc == 4 && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::perror("depotdump_fresh_decode: PR_SET_THP_DISABLE");
    return 2;
  }
  std::string_view mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::string stream;
  if (in.seekg(0, std::ios::end)) {
    stream.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0).read(stream.data(), static_cast<std::streamsize>(stream.size()));
  }
  if (!in || stream.empty()) {
    std::fprintf(stderr, "depotdump_fresh_decode: cannot read %s\n", argv[2]);
    return 2;
  }
  if (mode == "copy") {
    void* fresh =
        mmap(nullptr, stream.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return 1;
    long faults = pageFaults();
    double sys = systemSeconds();
    Clock::time_point start = Clock::now();
    std::memcpy(fresh, stream.data(), stream.size());
    Clock::time_point stop = Clock::now();
    faults = pageFaults() - faults;
    sys = systemSeconds() - sys;
    // Keep the copy observable, so that it cannot be left out.
    volatile char last = static_cast<char*>(fresh)[stream.size() - 1];
    (void)last;
    report(std::chrono::duration<double>(stop - start).count(), stream.size(), 0, faults, sys);
    return 0;
  }
  if (mode == "chunks") {
    p4::InputBuffer buffer(stream);
    long faults = pageFaults();
    double sys = systemSeconds();
    Clock::time_point start = Clock::now();
    p4::detail::RecordCollector collector;
    collector.take(buffer);
    collector.finish(buffer);
    p4::Results records = collector.release();
    Clock::time_point stop = Clock::now();
    faults = pageFaults() - faults;
    sys = systemSeconds() - sys;
    if (collector.decodeError()) return 1;
    report(std::chrono::duration<double>(stop - start).count(), stream.size(), records.size(),
           faults, sys);
    return 0;
  }
  if (mode != "decode") return 2;
  p4::InputBuffer buffer(stream);
  long faults = pageFaults();
  double sys = systemSeconds();
  Clock::time_point start = Clock::now();
  bench::Decoded decoded = bench::decodeAll(buffer);
  Clock::time_point stop = Clock::now();
  faults = pageFaults() - faults;
  sys = systemSeconds() - sys;
  if (decoded.err) return 1;
  report(std::chrono::duration<double>(stop - start).count(), stream.size(), decoded.records.size(),
         faults, sys);
  return 0;
}

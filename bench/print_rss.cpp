// SPDX-License-Identifier: MIT
// One print of large files, through Print or through Stream, in a process of
// its own: wall time and peak resident memory.
//
//     depotdump_print_rss print|stream WRITER FILES BYTES CHUNK
//
// Runs WRITER (bench/print_writer.cpp) as `p4`, which prints FILES files of
// BYTES bytes in records of CHUNK bytes of content. "print" passes them
// through Print, counting the bytes of each chunk; "stream" through Stream,
// counting the bytes of each record's `data` as a caller sorting the records
// itself would. Prints one JSON object on standard output:
//   mode, files, content_bytes  what was printed (content_bytes is counted)
//   seconds                     wall time of the call
//   cpu_seconds                 CPU time of this process (user and system)
//                               during the call; the writer's is not in it
//   max_rss_bytes               peak resident set of the whole process (VmHWM)
//   rss_before_bytes            resident set before the call
// The exit status is 1 when the call reports an error or the bytes counted
// are not FILES * BYTES.
#include <depotdump/p4.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "measure.h"

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Content bytes and files seen, and the call's error.
struct Counted {
  std::size_t files = 0;
  std::size_t bytes = 0;
  p4::Error err;
};

Counted throughPrint(const p4::P4& client, const std::vector<std::string>& args) {
  Counted counted;
  p4::PrintResult printed = client.Print(
      args,
      [&](const p4::Dict&) {
        ++counted.files;
        return true;
      },
      [&](std::string_view chunk) {
        counted.bytes += chunk.size();
        return true;
      });
  counted.err = printed.err;
  if (!printed.messages.empty() && !counted.err) counted.err = p4::Error::WithText("messages");
  return counted;
}

Counted throughStream(const p4::P4& client, const std::vector<std::string>& args) {
  Counted counted;
  std::vector<std::string> command{"print"};
  command.insert(command.end(), args.begin(), args.end());
  counted.err = client.Stream(command, [&](p4::Dict record) {
    if (record.find("depotFile") != nullptr)
      ++counted.files;
    else if (std::optional<std::string_view> data = record.findString("data"))
      counted.bytes += data->size();
    return true;
  });
  return counted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: depotdump_print_rss print|stream WRITER FILES BYTES CHUNK\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  const p4::P4 client({.executable = argv[2]});
  const std::vector<std::string> args{argv[3], argv[4], argv[5]};
  const std::size_t expected =
      std::strtoull(argv[3], nullptr, 10) * std::strtoull(argv[4], nullptr, 10);

  const std::size_t rssBefore = bench::residentBytes();
  const double cpuStart = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const Counted counted =
      mode == "print" ? throughPrint(client, args) : throughStream(client, args);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double cpu = cpuSeconds() - cpuStart;
  const std::size_t maxRss = bench::peakResidentBytes();
  if (counted.err || counted.bytes != expected) {
    std::fprintf(stderr, "depotdump_print_rss: %zu of %zu bytes; error: %.*s\n", counted.bytes,
                 expected, static_cast<int>(counted.err.text().size()), counted.err.text().data());
    return 1;
  }
  std::printf(
      "{\"mode\": \"%s\", \"files\": %zu, \"content_bytes\": %zu, \"seconds\": %.6f, "
      "\"cpu_seconds\": %.6f, "
      "\"max_rss_bytes\": %zu, \"rss_before_bytes\": %zu}\n",
      argv[1], counted.files, counted.bytes, took.count(), cpu, maxRss, rssBefore);
  return 0;
}

// SPDX-License-Identifier: MIT
// Peak resident memory of one Stream over a long output, in a process of its
// own.
//
//     depotdump_stream_rss STREAM_FILE TIMES
//
// Makes a stand-in `p4` that writes STREAM_FILE TIMES times over (a stream of
// whole records stays one when repeated), streams its output with a callback
// that drops each record, and prints one JSON object on standard output:
//   records, stream_bytes   what was streamed
//   max_rss_bytes           peak resident set of the whole process (VmHWM)
//   rss_before_bytes        resident set before Stream: the program, its
//                           libraries and the C++ runtime
// The exit status is 1 when Stream reports an error or passes no record.
#include <depotdump/p4.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "measure.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: depotdump_stream_rss STREAM_FILE TIMES\n", stderr);
    return 2;
  }
  const std::string file = std::filesystem::absolute(argv[1]).string();
  const int times = std::atoi(argv[2]);
  std::error_code sizeError;
  const std::size_t fileBytes = std::filesystem::file_size(file, sizeError);
  std::string dir = "/tmp/depotdump-stream-rss-XXXXXX";
  if (sizeError || times <= 0 || mkdtemp(dir.data()) == nullptr) {
    std::fputs("depotdump_stream_rss: cannot prepare the stand-in\n", stderr);
    return 2;
  }
  std::ofstream(dir + "/p4") << "#!/bin/sh\ni=0\nwhile [ $i -lt " << times << " ]; do /bin/cat '"
                             << file << "'; i=$((i+1)); done\n";
  chmod((dir + "/p4").c_str(), 0755);
  setenv("PATH", dir.c_str(), 1);

  const std::size_t rssBefore = bench::residentBytes();
  std::size_t records = 0;
  const p4::Error err = p4::NewP4().Stream({"fstat", "//depot/..."}, [&](p4::Dict) {
    ++records;
    return true;
  });
  const std::size_t maxRss = bench::peakResidentBytes();
  std::filesystem::remove_all(dir, sizeError);
  if (err || records == 0) {
    std::fprintf(stderr, "depotdump_stream_rss: stream failed: %.*s\n",
                 static_cast<int>(err.text().size()), err.text().data());
    return 1;
  }
  std::printf(
      "{\"records\": %zu, \"stream_bytes\": %zu, \"max_rss_bytes\": %zu, "
      "\"rss_before_bytes\": %zu}\n",
      records, fileBytes * static_cast<std::size_t>(times), maxRss, rssBefore);
  return 0;
}

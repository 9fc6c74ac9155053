// SPDX-License-Identifier: MIT
// Writes a generated benchmark stream to standard output, so that other tools
// (bench/rounds.py cases) decode exactly the bytes the benchmarks decode.
//
//     depotdump_streamgen fstat BYTES
//     depotdump_streamgen wide KEYS
//     depotdump_streamgen changes BYTES
//     depotdump_streamgen describe FILES
//     depotdump_streamgen randomkeys KEYS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fstat_stream.h"

namespace {

bool parseCount(const char* text, std::size_t& count) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return false;
  count = static_cast<std::size_t>(n);
  return true;
}

int usage() {
  std::fputs(
      "usage: depotdump_streamgen fstat BYTES | wide KEYS | changes BYTES | describe FILES | "
      "randomkeys KEYS\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  if (argc != 3 || !parseCount(argv[2], count)) return usage();
  std::string_view shape = argv[1];
  std::string stream;
  if (shape == "fstat")
    stream = bench::makeFstatStream(count);
  else if (shape == "changes")
    stream = bench::makeChangesStream(count);
  else if (shape == "wide")
    stream = bench::makeWideDictStream(count);
  else if (shape == "describe")
    stream = bench::makeDescribeStream(count);
  else if (shape == "randomkeys")
    stream = bench::makeRandomKeysStream(count);
  else
    return usage();
  if (std::fwrite(stream.data(), 1, stream.size(), stdout) != stream.size() ||
      std::fflush(stdout) != 0) {
    std::perror("depotdump_streamgen: write");
    return 1;
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// A paced stand-in `p4`: writes a file to standard output at a fixed rate,
// in 64 KiB writes, the way a server-bound client delivers a long result.
//
//     depotdump_paced_writer BYTES_PER_SECOND FILE [TIMES]
//
// Writes FILE TIMES times over (default once); write n starts no earlier
// than n * 64 KiB / BYTES_PER_SECOND after the first. 0 writes unpaced.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t writeBytes = 64 * 1024;

bool writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

timespec after(const timespec& start, double seconds) {
  const long long ns = start.tv_nsec + static_cast<long long>(seconds * 1e9);
  return {start.tv_sec + static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: depotdump_paced_writer BYTES_PER_SECOND FILE [TIMES]\n", stderr);
    return 2;
  }
  const double rate = std::strtod(argv[1], nullptr);
  const long times = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  std::ifstream file(argv[2], std::ios::binary | std::ios::ate);
  std::string stream(static_cast<std::size_t>(file.tellg()), '\0');
  file.seekg(0);
  if (!file.read(stream.data(), static_cast<std::streamsize>(stream.size()))) return 1;

  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  double written = 0;
  for (long pass = 0; pass < times; ++pass) {
    for (std::size_t at = 0; at < stream.size(); at += writeBytes) {
      if (rate > 0) {
        const timespec due = after(start, written / rate);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
      }
      const std::string_view piece = std::string_view(stream).substr(at, writeBytes);
      if (!writeAll(piece)) return 1;
      written += static_cast<double>(piece.size());
    }
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// The floor of depotdump's output: the same write(2) calls that depotdump
// makes, of the same bytes, and nothing else.
//
//     depotdump_write_floor split OUTPUT > SIZES     # once, before timing
//     depotdump_write_floor replay OUTPUT SIZES > SINK
//
// OUTPUT is what depotdump printed for a run without an error. `split` finds
// its prints by depotdump's templates: each pair line and each record's empty
// line is one print up to and including its line feed, and the last print is
// the empty line together with "Result: ..." and its line feed. A string
// holding a line feed would split a pair line in two, so the caller checks
// the count against the records and pairs of the stream (the floor case of
// bench/rounds.py does). SIZES holds each print's length as a 32-bit number,
// in order.
//
// `replay` maps OUTPUT, reads SIZES and hands each print to one write (and
// goes on after a partial or interrupted one, as depotdump does). It prints
// the writes made and the seconds the write loop took on standard error.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The bytes of a file, mapped read-only; empty when it cannot be mapped.
std::string_view mapFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  void* bytes = MAP_FAILED;
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    bytes = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (bytes == MAP_FAILED) return {};
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(info.st_size)};
}

bool writeAll(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t written = ::write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

// The length of each print of `output`, by the rule in the file comment.
std::vector<std::uint32_t> printSizes(std::string_view output) {
  std::vector<std::uint32_t> sizes;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) break;
    bool resultLine = output.compare(end + 1, 8, "Result: ") == 0;
    // The result line ends the output; its leading empty line is the same print.
    if (resultLine) end = output.size() - 1;
    sizes.push_back(static_cast<std::uint32_t>(end + 1 - at));
    at = end + 1;
    if (resultLine) break;
  }
  if (at != output.size()) sizes.clear();
  return sizes;
}

int split(const char* outputPath) {
  std::string_view output = mapFile(outputPath);
  if (output.size() >= UINT32_MAX || output.starts_with("Error: ")) {
    std::fputs("depotdump_write_floor: OUTPUT must be a run without an error, under 4 GiB\n",
               stderr);
    return 1;
  }
  std::vector<std::uint32_t> sizes = printSizes(output);
  if (sizes.empty()) {
    std::fputs("depotdump_write_floor: OUTPUT does not end in a result line\n", stderr);
    return 1;
  }
  const char* bytes = reinterpret_cast<const char*>(sizes.data());
  return writeAll(STDOUT_FILENO, bytes, sizes.size() * sizeof sizes[0]) ? 0 : 1;
}

std::vector<std::uint32_t> readSizes(const char* path) {
  std::string_view bytes = mapFile(path);
  std::vector<std::uint32_t> sizes(bytes.size() / sizeof(std::uint32_t));
  if (!sizes.empty()) std::memcpy(sizes.data(), bytes.data(), sizes.size() * sizeof sizes[0]);
  return sizes;
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int replay(const char* outputPath, const char* sizesPath) {
  std::string_view output = mapFile(outputPath);
  std::vector<std::uint32_t> sizes = readSizes(sizesPath);
  std::size_t total = 0;
  for (std::uint32_t size : sizes) total += size;
  if (sizes.empty() || total != output.size()) {
    std::fputs("depotdump_write_floor: SIZES does not split OUTPUT\n", stderr);
    return 1;
  }
  double start = monotonicSeconds();
  const char* at = output.data();
  for (std::uint32_t size : sizes) {
    if (!writeAll(STDOUT_FILENO, at, size)) {
      std::perror("depotdump_write_floor: write");
      return 1;
    }
    at += size;
  }
  double seconds = monotonicSeconds() - start;
  std::fprintf(stderr, "writes %zu write_seconds %.6f\n", sizes.size(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "split" && argc == 3) return split(argv[2]);
  if (mode == "replay" && argc == 4) return replay(argv[2], argv[3]);
  std::fputs(
      "usage: depotdump_write_floor split OUTPUT > SIZES\n"
      "       depotdump_write_floor replay OUTPUT SIZES > SINK\n",
      stderr);
  return 2;
}

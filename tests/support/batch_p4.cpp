// SPDX-License-Identifier: MIT
// A small, fast stand-in `p4` for runs with many file arguments:
//
//     batch_p4 [-G] -x - [-b N] COMMAND [ARGS...]
//
// reads its file arguments from standard input, one per line, as it goes,
// and for each writes one marshal record {depotFile: LINE, batch: "K"}, K
// counting the batches of N lines (128 by default) from 0, as `p4` runs its
// command once per batch. COMMAND and ARGS are taken and ignored. Any
// other option, or a bad count, ends it with a message on standard error
// and exit status 2. Plain system calls only, so that a million lines take
// a fraction of a second.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string out;

bool flush() {
  std::string_view left = out;
  while (!left.empty()) {
    ssize_t n = ::write(1, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  out.clear();
  return true;
}

void appendString(std::string_view s) {
  out += 's';
  const auto length = static_cast<std::uint32_t>(s.size());
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xff);
  out += s;
}

bool emit(std::string_view line, std::size_t batch) {
  out += '{';
  appendString("depotFile");
  appendString(line);
  appendString("batch");
  appendString(std::to_string(batch));
  out += '0';
  return out.size() < (std::size_t{1} << 16) || flush();
}

int usage(const char* what) {
  const std::string text = std::string("batch_p4: ") + what + "\n";
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool fromInput = false;
  long batchSize = 128;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view option = argv[i];
    if (option == "-G") continue;
    if (i + 1 == argc) return usage("an option without its value");
    if (option == "-x" && std::string_view(argv[i + 1]) == "-") {
      fromInput = true;
    } else if (option == "-b") {
      char* end = nullptr;
      batchSize = std::strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || batchSize <= 0) return usage("-b needs a count above 0");
    } else {
      return usage("unknown option");
    }
    ++i;
  }
  if (i == argc) return usage("no command");
  if (!fromInput) return 0;

  std::string pendingLine;
  std::size_t inBatch = 0, batch = 0;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = data.find('\n')) != std::string_view::npos;) {
      pendingLine.append(data.substr(0, end));
      data.remove_prefix(end + 1);
      if (!emit(pendingLine, batch)) return 1;
      pendingLine.clear();
      if (++inBatch == static_cast<std::size_t>(batchSize)) {
        inBatch = 0;
        ++batch;
      }
    }
    pendingLine.append(data);
  }
  if (!pendingLine.empty() && !emit(pendingLine, batch)) return 1;
  return flush() ? 0 : 1;
}

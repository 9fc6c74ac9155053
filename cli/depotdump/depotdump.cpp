// SPDX-License-Identifier: MIT
// depotdump: runs `p4 -G` with this program's arguments and prints the error,
// every record's pairs and the whole result list on standard output.
//
// The exit status is 0, or 1 when some of the output could not be written
// (a full disk, a closed standard output) or when memory ran out, which is
// also said in the one line "depotdump: out of memory" on standard error;
// a reader that has gone ends the process by SIGPIPE.
#include <depotdump/p4.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "print.h"

namespace {

// Run learns p4's exit status by waiting for it, which an ignored SIGCHLD
// (inherited across exec) would prevent: the kernel would reap p4 itself.
void restoreChildSignal() { depotdump::restoreDefaultAction(SIGCHLD); }

std::vector<std::string> commandArguments(int argc, char** argv) {
  // argc may be 0 (not even the program name): that runs `p4 -G` alone.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// Prints to standard output, each print assembled in storage kept from one
// print to the next, and records whether any print failed to reach it.
class Printer {
 public:
  void print(std::string_view format, std::initializer_list<depotdump::Printable> items) {
    if (depotdump::writeFormatted(text_, format, items).errorNumber != 0) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::string text_;
  bool failed_ = false;
};

// Moves a run's outcome to storage that is never freed. The process ends
// right after printing it, and its end gives all of its memory back at
// once, where destroying the records would pass over every one of them
// again. The pointer stays in static storage, so a leak checker at exit
// finds the records reachable, not lost.
const p4::RunResult& keptUntilExit(p4::RunResult&& run) {
  static const p4::RunResult* kept = nullptr;
  kept = new p4::RunResult(std::move(run));
  return *kept;
}

// Writes the one line that says memory ran out; allocates nothing.
void reportOutOfMemory() noexcept {
  constexpr std::string_view kLine = "depotdump: out of memory\n";
  std::size_t written = 0;
  while (written < kLine.size()) {
    ssize_t n = ::write(STDERR_FILENO, kLine.data() + written, kLine.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

int dump(int argc, char** argv) {
  const p4::P4 client = p4::NewP4();
  const std::vector<std::string> args = commandArguments(argc, argv);
  const p4::RunResult& run = keptUntilExit(client.Run(args));

  Printer out;
  if (run.err) out.print("Error: %v %v\n", {run.err, run.results});
  if (run.results) {
    for (const p4::Dict& record : *run.results) {
      for (const p4::Dict::Entry& pair : record) out.print("%v: %v\n", {pair.key, pair.value});
      out.print("\n", {});
    }
  }
  out.print("\nResult: %v\n", {run.results});
  return out.failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  depotdump::restoreBrokenPipeSignal();
  restoreChildSignal();
  try {
    return dump(argc, argv);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
    return 1;
  }
}

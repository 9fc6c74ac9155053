// SPDX-License-Identifier: MIT
// depotdump: runs `p4 -G` with this program's arguments and prints the error,
// every record's pairs and the whole result list on standard output.
//
// The exit status is 0, or 1 when some of the output could not be written
// (a full disk, a closed standard output) or when memory ran out, which is
// also said in the one line "depotdump: out of memory" on standard error;
// a reader that has gone ends the process by SIGPIPE (on Windows, which has
// no signals, with exit status 141).
#include <depotdump/p4.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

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
#if defined(_WIN32)
void restoreChildSignal() {}

// The arguments in UTF-8, from the UTF-16 the process was given (argv is in
// the ANSI code page, which cannot hold every name).
std::string utf8Of(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  return text;
}

std::vector<std::string> commandArguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8Of(argv[i]));
  return args;
}

// Bytes out as they are: no carriage return added before a line feed.
void useBinaryStreams() {
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

long writeError(const char* bytes, std::size_t n) {
  return _write(2, bytes, static_cast<unsigned>(n));
}
#else
void restoreChildSignal() { depotdump::restoreDefaultAction(SIGCHLD); }

std::vector<std::string> commandArguments(int argc, char** argv) {
  // argc may be 0 (not even the program name): that runs `p4 -G` alone.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void useBinaryStreams() {}

ssize_t writeError(const char* bytes, std::size_t n) { return ::write(STDERR_FILENO, bytes, n); }
#endif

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
    auto n = writeError(kLine.data() + written, kLine.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

template <typename Char>
int dump(int argc, Char** argv) {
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

#if defined(_WIN32)
// With -municode: the arguments as the process got them, in UTF-16.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  useBinaryStreams();
  depotdump::restoreBrokenPipeSignal();
  restoreChildSignal();
  try {
    return dump(argc, argv);
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
    return 1;
  }
}

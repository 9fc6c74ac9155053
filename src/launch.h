// launch.h: the library's process layer (internal). Starts a program found on
// the search path with its output captured, and reports how it ended.
#ifndef DEPOTDUMP_LAUNCH_H
#define DEPOTDUMP_LAUNCH_H

#include <depotdump/p4.h>
#include <fcntl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

// What a child is given beyond its argument vector.
struct ChildSetup {
  // Made to a copy of the process environment.
  EnvironmentChanges environment{};
  // The child's working directory and PWD; empty: the caller's.
  std::string workingDirectory{};
};

// Runs argv[0], looked up on "PATH", with argument vector argv, standard input
// from /dev/null, and standard output and standard error appended to `out`
// and `err`. Returns once the process has ended and both streams are closed
// by every process holding them. The error is the failure to start or wait
// for the process, its non-zero exit status or ending signal, or a failure
// reading its output; none when it exited with status 0. Thread-safe.
// Precondition: argv is not empty.
Error launch(const std::vector<std::string>& argv, InputBuffer& out, InputBuffer& err);

// What may end a launch early.
enum class StopCause { none, asked, canceled, timedOut };

struct LaunchControl {
  // Written to the process's standard input through a pipe while its output
  // is read; nullptr: standard input from /dev/null.
  const std::string* input = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  std::stop_token stopToken{};
  // Called each time bytes have been appended to `out`; false stops the run.
  std::function<bool(InputBuffer& out)> onOutput{};
};

struct [[nodiscard]] LaunchOutcome {
  // As for launch above; after a stop, what was known when it happened.
  Error err;
  StopCause stop = StopCause::none;
};

// launch, fed and stoppable. A stop closes the pipes, ends the process
// (SIGTERM, then SIGKILL after a second) and reaps it, without waiting for
// other processes that hold its pipes; `out` and `err` keep what was read
// before. The end of the process is noticed through a pidfd polled beside
// the pipes, never through SIGCHLD. A stop requested before the call starts
// nothing.
LaunchOutcome launch(const std::vector<std::string>& argv, InputBuffer& out, InputBuffer& err,
                     const LaunchControl& control);

// launch with a set-up child: the process environment with setup's changes
// and, when it has a working directory, PWD set to it. argv[0] holding a "/"
// is run as the path it is; else it is looked up on the search path of the
// child's environment. Relative paths (argv[0], elements of the search path)
// are taken from the working directory. A working directory that cannot be
// entered fails with "chdir DIR: REASON", starting nothing.
LaunchOutcome launch(const std::vector<std::string>& argv, const ChildSetup& setup,
                     InputBuffer& out, InputBuffer& err, const LaunchControl& control);

struct [[nodiscard]] LookupResult {
  std::string path;  // the cleaned path found; empty on failure
  Error err;
};

// Finds `name` (which holds no "/") on the search path `searchPath`, the value
// of "PATH" or std::nullopt when it is unset. The first candidate that exists,
// is not a directory and has an execute permission bit wins; an empty element
// stands for the current directory. Relative candidates are looked for from
// the directory `base` (a descriptor, or AT_FDCWD).
LookupResult lookPath(std::string_view name, std::optional<std::string_view> searchPath,
                      int base = AT_FDCWD);

// Lexically cleaned path: repeated "/" collapse, "." components drop, and a
// component followed by ".." drops with it ("/.." stays "/"). "" becomes ".".
std::string cleanPath(std::string_view path);

// The environment to pass on: the first entry of each name ("NAME=...") at
// its place, later entries of that name dropped, empty entries dropped,
// entries without "=" kept as they are.
std::vector<std::string> dedupEnvironment(std::span<const std::string_view> entries);

// The C library's description of an error number, first letter lowercased;
// "errno N" when it has none.
std::string errnoText(int errnum);

// "killed" for 9 and so on; "signal N" for numbers without a name.
std::string signalName(int signal);

// The error text of a wait status: none for exit status 0, "exit status N",
// or "signal: NAME" with " (core dumped)" where a core image was written.
std::string waitStatusText(int status);

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// launch.h: the library's process layer (internal). Starts a program found on
// the search path with its output captured, and reports how it ended; the
// entry the runner calls.
#ifndef DEPOTDUMP_LAUNCH_H
#define DEPOTDUMP_LAUNCH_H

#include <depotdump/arguments.h>
#include <depotdump/error.h>
#include <depotdump/marshal.h>
#include <depotdump/outcome.h>
#include <depotdump/settings.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace p4::detail {

// The system's file that holds nothing and takes anything.
#if defined(_WIN32)
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// What may end a launch early.
enum class StopCause { none, asked, canceled, timedOut };

struct LaunchControl {
  // Written to the process's standard input through a pipe while its output
  // is read; nullptr (and no fileArguments): standard input from /dev/null.
  const std::string* input = nullptr;
  // Or, when input is nullptr, these arguments one per line.
  const ArgumentsView* fileArguments = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  std::stop_token stopToken{};
  // Called each time bytes have been appended to `out`; false stops the run.
  std::function<bool(InputBuffer& out)> onOutput{};
  // When an exception passes out of launch once the process has started,
  // the facts of LaunchOutcome::facts are set here first, as no outcome is
  // returned then.
  Outcome* factsWhenThrown = nullptr;
};

struct [[nodiscard]] LaunchOutcome {
  // The failure to start or wait for the process, its non-zero exit status
  // or ending signal, or a failure reading its output; none when it exited
  // with status 0. After a stop, what was known when it happened.
  Error err;
  StopCause stop = StopCause::none;
  // After a stop: the process had already ended on its own, so the output
  // read holds all it wrote (up to a pipe's capacity past the last read).
  bool endedBeforeStop = false;
  // Whether the process started, its exit code or ending signal (also after
  // a stop: how the stop ended it), and as `outputError` the pipes' first
  // failure, also where `err` shows how the process ended instead. The
  // output's own facts are left as they are by default.
  Outcome facts{};
};

// What a child is given beyond its argument vector.
struct ChildSetup {
  // Made to a copy of the process environment.
  EnvironmentChanges environment{};
  // The child's working directory and PWD; empty: the caller's.
  std::string workingDirectory{};
};

// The process layer's one interface, which src/process/posix/ and
// src/process/windows/ each implement (CMakeLists.txt picks one): start the
// child with its three standard streams, pump them while waiting for its
// end, a stop or the deadline, and end it.
//
// Runs argv[0] with argument vector argv, standard input from the control's
// input (or /dev/null), and standard output and standard error appended to
// `out` and `err`. Returns once the process has ended and both streams are
// closed by every process holding them, or at a stop. Thread-safe.
// Precondition: argv is not empty.
//
// A stop closes the pipes, ends the process (SIGTERM, then SIGKILL after a
// second) and reaps it, without waiting for other processes that hold its
// pipes; `out` and `err` keep what was read before. The end of the process
// is noticed through a pidfd polled beside the pipes, never through
// SIGCHLD. A stop requested before the call starts nothing.
//
// The child gets the process environment with setup's changes and, when it
// has a working directory, PWD set to it. argv[0] holding a "/" is run as
// the path it is; else it is looked up on the search path of the child's
// environment. Relative paths (argv[0], elements of the search path)
// are taken from the working directory. A working directory that cannot be
// entered fails with "chdir DIR: REASON", starting nothing.
//
// On Windows: standard input from NUL; the child is created suspended in a
// job object that kills its processes when closed, then resumed, with only
// its three standard handles inherited; a stop ends the job (exit code 1)
// and closes the pipes, and the end of the launch closes the job, so that
// nothing the child started outlives it. Output is read through overlapped
// named pipes, one thread waiting on them, the child and the stop at once.
// argv and the environment go to Windows in UTF-16 (the command line
// quoted by the C runtime's rules); the lookup and the refusal of batch
// files are findProgram's (windows/program_lookup.h).
LaunchOutcome launch(const std::vector<std::string>& argv, const ChildSetup& setup,
                     InputBuffer& out, InputBuffer& err, const LaunchControl& control);

}  // namespace p4::detail

#endif

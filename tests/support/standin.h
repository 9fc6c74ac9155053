// SPDX-License-Identifier: MIT
// Stand-in `p4` executables for tests, plus small helpers around them.
//
// A StandIn is a fresh temporary directory holding an executable "p4" (on
// Windows "p4.exe"). Put its directory on "PATH" (ScopedEnv) and run the
// library or the tool: the stand-in records what it received, then does what
// its Behaviour says.
//
//     using standin::StandIn;
//     using namespace standin::steps;
//     StandIn p4({.stdoutBytes = fixture::record({{"code", "stat"}}), .exitStatus = 1});
//     ScopedEnv path("PATH", p4.dir());
//     auto [results, err] = p4::NewP4().Run({"fstat", "//depot/a"});
//     EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "fstat", "//depot/a"}));
//
//     StandIn slow({.steps = {RecordPid{}, Write{.file = "rec.bin", .times = forever},
//                             Pause{1000s}}});
//
// The "p4" is a copy of one small compiled program. It writes its argument
// vector, environment and working directory (and on POSIX its open
// descriptors and what /proc shows of it) into its own directory, then reads
// its Behaviour from a file there ("behaviour.txt") and carries out its steps
// in order: no shell or other tool is involved, so the same stand-in runs on
// Linux and on Windows. File names in steps are relative to that directory.
// The directory and everything in it are removed when the StandIn is
// destroyed.
//
// Everything here is for tests on one thread, except that distinct StandIns
// may be run and read from distinct threads, and a StandIn's records may be
// read while nothing runs it.
#ifndef DEPOTDUMP_TESTS_SUPPORT_STANDIN_H
#define DEPOTDUMP_TESTS_SUPPORT_STANDIN_H

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace standin {

// ---------------------------------------------------------------------------
// Files and directories.

// A fresh directory under the system's temporary directory, removed
// recursively with all its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const noexcept { return path_; }
  // path() + "/" + name.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

// Creates or replaces a file with exactly these bytes and permission bits
// (on Windows only the owner's write bit counts: without it, read-only).
void writeFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);
// The whole file, or std::nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// A file of NUL-terminated items, split into the items.
std::vector<std::string> splitNulTerminated(std::string_view bytes);

// The separator of the elements of "PATH": ':' on POSIX, ';' on Windows.
char pathSeparator();
// The elements joined into one "PATH" value.
std::string pathList(std::initializer_list<std::string_view> elements);

// ---------------------------------------------------------------------------
// What a stand-in does: steps, run in order. A test may bring in just these
// names with `using namespace standin::steps;`.

inline namespace steps {

enum class Stream { out, err };
// Write::times for a write repeated until it fails (the reader has gone).
inline constexpr int forever = -1;

// Writes `bytes`, or when `file` is named that file's contents as it is when
// the step runs, `times` times, each time in write calls of `piece` bytes
// (0: one call for the whole). In `file`, "{last}" stands for the stand-in's
// last argument. As with a shell running `cat` for it, a write that fails
// (its reader has gone) ends the step, not the stand-in, which goes on with
// the next step; repeated forever, it keeps trying until the stand-in is
// ended.
struct Write {
  std::string bytes{};
  std::string file{};
  Stream to = Stream::out;
  std::size_t piece = 0;
  int times = 1;
};
// Copies standard input to its end into the file named, or as it reads to
// standard output when none is (a failed write ends the step).
struct CopyInput {
  std::string toFile{};
};
// Reads standard input and drops what it read: to its end, or until it has
// read at least `bytes`.
struct ReadInput {
  std::optional<std::size_t> bytes{};
};
// Closes standard input.
struct CloseInput {};
// Closes standard output and standard error.
struct CloseOutputs {};
// Writes the stand-in's process id, in decimal, to the file.
struct RecordPid {
  std::string file = "pid";
};
// Creates an empty file, to show how far the stand-in got.
struct Touch {
  std::string file;
};
struct Pause {
  std::chrono::milliseconds duration;
};
// Waits until the file exists, looking every 10 ms.
struct AwaitFile {
  std::string file;
};
struct Step;
// Starts a copy of the stand-in that carries out `steps` (then exits with
// status 0) and goes on at once. The copy inherits the standard streams, so
// it holds the pipes open while it runs, except that with outputToNull its
// standard output is the null device. Its process id goes to pidFile, when
// one is named, before the next step. It records nothing.
struct Spawn {
  std::vector<Step> steps;
  std::string pidFile{};
  bool outputToNull = false;
};
// Ends with this status, or with the stand-in's last argument (a number) as
// the status.
struct Exit {
  int status = 0;
  bool fromLastArgument = false;
};
// Runs `program` with the stand-in's arguments after the first and with the
// file `inputFile` as its standard input, and ends with its status.
struct RunProgram {
  std::string program;
  std::string inputFile;
};
#ifndef _WIN32
// Ends by sending itself this signal.
struct Kill {
  int signal;
};
// Ignores SIGTERM from now on.
struct IgnoreTerm {};
// The last step: executes /bin/sh on this script with the stand-in's
// arguments ("$@"); $STANDIN_DIR is the stand-in's directory, and "PATH" has
// /usr/local/bin:/usr/bin:/bin appended. For tests of POSIX views of the
// process alone (/proc, limits, signal masks).
struct Shell {
  std::string script;
};
#endif

struct Step : std::variant<Write, CopyInput, ReadInput, CloseInput, CloseOutputs, RecordPid, Touch,
                           Pause, AwaitFile, Spawn, Exit, RunProgram
#ifndef _WIN32
                           ,
                           Kill, IgnoreTerm, Shell
#endif
                           > {
  using variant::variant;
};

}  // namespace steps

struct Behaviour {
  // Written to standard output, then stderrBytes to standard error.
  std::string stdoutBytes{};
  std::string stderrBytes{};
  // Carried out after the writes, before the end.
  std::vector<Step> steps{};
  // The exit status. Ignored when killSignal is set.
  int exitStatus = 0;
  // When not 0, the stand-in ends by sending itself this signal (POSIX).
  int killSignal = 0;
};

// ---------------------------------------------------------------------------
// The stand-in.

class StandIn {
 public:
  explicit StandIn(const Behaviour& behaviour = {});

  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  StandIn(StandIn&&) = delete;

  // "p4", or on Windows "p4.exe".
  static const char* executableName();

  // The directory holding "p4": the element to put on "PATH".
  const std::string& dir() const noexcept { return dir_.path(); }
  // dir() + "/" + executableName().
  std::string executable() const;
  // dir() + "/" + name, for files a step reads or writes.
  std::string file(std::string_view name) const { return dir_.file(name); }

  // What the most recent run received; empty when it has not run.
  // argv() includes element 0 as the process saw it.
  std::vector<std::string> argv() const;
  std::vector<std::string> environment() const;
  // The working directory it started in.
  std::string workingDirectory() const;
  // What /proc/PID/cmdline and /proc/PID/environ showed every local user
  // (on Windows the command line and the environment block, which other
  // processes read the same way), and, POSIX only (empty on Windows), the
  // descriptors open when the stand-in started, sorted ascending.
  std::vector<std::string> procCommandLine() const;
  std::vector<std::string> procEnvironment() const;
  std::vector<int> descriptors() const;
  bool ran() const;

 private:
  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Process state, restored on destruction. Not thread-safe: use only while no
// other thread of the test runs.

// Sets (or, with std::nullopt, unsets) an environment variable.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets (or unsets) an environment variable and leaves it so; false when
// that failed. For forked children and the like, which restore nothing.
bool setEnvironment(const std::string& name, const std::optional<std::string>& value);

// Changes the working directory.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string previous_;
};

}  // namespace standin

#endif

// SPDX-License-Identifier: MIT
// Stand-in `p4` executables for tests, plus small helpers around them.
//
// A StandIn is a fresh temporary directory holding an executable "p4". Put
// its directory on "PATH" (ScopedEnv) and run the library or the tool: the
// stand-in records what it received, then writes the prepared bytes and ends
// as its Behaviour says.
//
//     standin::StandIn p4({.stdoutBytes = fixture::record({{"code", "stat"}}),
//                          .exitStatus = 1});
//     standin::ScopedEnv path("PATH", p4.dir());
//     auto [results, err] = p4::NewP4().Run({"fstat", "//depot/a"});
//     EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "fstat", "//depot/a"}));
//
// The "p4" is a small compiled recorder (so that argv[0] is observable) that
// writes its argument vector, environment, open descriptors and working
// directory into its own directory, then executes "/bin/sh" on the
// Behaviour's script with the same arguments ("$@" in the script is
// argv[1..]; "PATH" in the script has /usr/local/bin:/usr/bin:/bin appended).
// The directory and everything in it are removed when the StandIn is
// destroyed.
//
// Everything here is for tests on one thread, except that distinct StandIns
// may be run and read from distinct threads, and a StandIn's records may be
// read while nothing runs it.
#ifndef DEPOTDUMP_TESTS_SUPPORT_STANDIN_H
#define DEPOTDUMP_TESTS_SUPPORT_STANDIN_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// ---------------------------------------------------------------------------
// Files and directories.

// A fresh directory under $TMPDIR (or /tmp), removed recursively with all its
// contents on destruction.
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

// Creates or replaces a file with exactly these bytes and permission bits.
void writeFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);
// The whole file, or std::nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// A file of NUL-terminated items, split into the items.
std::vector<std::string> splitNulTerminated(std::string_view bytes);

// ---------------------------------------------------------------------------
// The stand-in.

struct Behaviour {
  // Written to standard output, then stderrBytes to standard error.
  std::string stdoutBytes{};
  std::string stderrBytes{};
  // Shell commands (sh) run after the writes, before the end. "$@" holds the
  // stand-in's arguments; $STANDIN_DIR is the stand-in's directory.
  std::string script{};
  // The exit status. Ignored when killSignal is set.
  int exitStatus = 0;
  // When not 0, the stand-in ends by sending itself this signal.
  int killSignal = 0;
};

class StandIn {
 public:
  explicit StandIn(const Behaviour& behaviour = {});
  // A stand-in whose whole shell script (after the recording) is `script`
  // ("$@" holds the arguments, $STANDIN_DIR the directory).
  static StandIn withScript(std::string_view script);

  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  StandIn(StandIn&&) = delete;

  // The directory holding "p4": the element to put on "PATH".
  const std::string& dir() const noexcept { return dir_.path(); }
  // dir() + "/p4".
  std::string executable() const;
  // dir() + "/" + name, for files a script writes.
  std::string file(std::string_view name) const { return dir_.file(name); }

  // What the most recent run received; empty when it has not run.
  // argv() includes element 0 as the process saw it.
  std::vector<std::string> argv() const;
  std::vector<std::string> environment() const;
  // The working directory it started in.
  std::string workingDirectory() const;
  // What /proc/PID/cmdline and /proc/PID/environ showed every local user.
  std::vector<std::string> procCommandLine() const;
  std::vector<std::string> procEnvironment() const;
  // Descriptors open when the stand-in started, sorted ascending.
  std::vector<int> descriptors() const;
  bool ran() const;

 private:
  struct ScriptTag {};
  StandIn(ScriptTag, std::string_view script);
  void install(std::string_view script);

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

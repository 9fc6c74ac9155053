// SPDX-License-Identifier: MIT
// End-to-end tests of the depotdump program: the built executable runs with
// stand-in `p4` executables on PATH, and its standard output is compared byte
// for byte.
//
// POSIX only, the whole file: the harness starts depotdump with fork and
// execve and judges it by its wait status, and the tests are of descriptors,
// signals and limits as much as of the output.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/sanitizer.h"
#include "support/standin.h"

// POSIX leaves this declaration to the program; environmentWithPath copies the entries from it.
extern char** environ;

#ifdef DEPOTDUMP_TESTS_SANITIZER
// Makes the out-of-memory test skip itself, since that test depends on an address space limit.
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

namespace {

using namespace fixture;

// Where depotdump's standard output goes.
enum class Output { Pipe, DevFull, Closed };

struct Launch {
  std::vector<std::string> args;  // after the program name
  std::string path;               // PATH for depotdump
  Output output = Output::Pipe;
  bool emptyArgv = false;             // not even the program name
  bool ignoreSigpipe = false;         // start with SIGPIPE ignored
  // 0 reads to the end of the output.
  std::size_t closeAfter = 0;         // read this many bytes, then close the pipe
  bool closeInputAndErrors = false;   // start with descriptors 0 and 2 closed
  bool ignoreSigchld = false;         // start with SIGCHLD ignored
  // Has an effect only with Output::Pipe, since there is no pipe otherwise.
  bool nonBlockingOutput = false;     // a pipe of one page, set O_NONBLOCK
  std::size_t addressSpaceLimit = 0;  // RLIMIT_AS in bytes, 0 for none
};

// For Output::DevFull and Output::Closed nothing is captured, so out stays empty.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // as from waitpid

  // False for every code when a signal ended the process, so a crash can't pass for an exit
  // status.
  bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// The environment with PATH replaced, so sanitizer options still reach the child.
std::vector<std::string> environmentWithPath(const std::string& path) {
  std::vector<std::string> env;
  // The five characters compared include the '=', so a variable whose name merely starts with PATH
  // is kept.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "PATH=", 5) != 0) env.emplace_back(*entry);
  env.push_back("PATH=" + path);
  return env;
}

// Builds the null-terminated array that execve takes. The pointers lead into the caller's strings,
// which must outlive the result and stay unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A limit of 0 means up to the end of file. A read error other than EINTR ends the loop the same
// way, with the bytes so far returned.
std::string readUpTo(int fd, std::size_t limit) {
  std::string bytes;
  char chunk[65536];
  while (limit == 0 || bytes.size() < limit) {
    // Never asks for more than is left of the limit, so a limit of 4096 yields exactly 4096 bytes
    // if the writer supplies them.
    std::size_t want = limit == 0 ? sizeof chunk : std::min(sizeof chunk, limit - bytes.size());
    ssize_t n = read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Runs the program once and collects what it did. Standard error goes to a file instead of a
// second pipe, so the parent has one stream to read and the child can't block on an unread one.
Outcome runDepotdump(const Launch& launch) {
  standin::TempDir scratch;
  const std::string errFile = scratch.file("stderr");
  std::vector<std::string> argvStrings;
  if (!launch.emptyArgv) {
    argvStrings.push_back("depotdump");
    argvStrings.insert(argvStrings.end(), launch.args.begin(), launch.args.end());
  }
  std::vector<std::string> envStrings = environmentWithPath(launch.path);
  // Both arrays are finished before the fork, because building them allocates and the child may
  // not do that. The string vectors must not change from here on.
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<char*> envp = pointers(envStrings);

  int outPipe[2] = {-1, -1};
  // Close-on-exec keeps the read end out of depotdump. If it held that end itself, the pipe would
  // still have a reader after the parent closed its own, and SIGPIPE would not come.
  if (launch.output == Output::Pipe && pipe2(outPipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
  if (launch.nonBlockingOutput) {
    // One page of pipe: almost every write fills it.
    fcntl(outPipe[1], F_SETPIPE_SZ, 4096);
    // The flag belongs to the open file description, which fork and dup2 share, so setting it here
    // reaches the child's descriptor 1. The read end has its own description and still blocks in
    // readUpTo.
    fcntl(outPipe[1], F_SETFL, fcntl(outPipe[1], F_GETFL) | O_NONBLOCK);
  }
  int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int fullFd = launch.output == Output::DevFull ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;

  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    struct sigaction action {};
    // Ignored signals stay ignored across exec, so both dispositions are set explicitly either
    // way; otherwise the run would depend on how the test program itself was started.
    action.sa_handler = launch.ignoreSigpipe ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = launch.ignoreSigchld ? SIG_IGN : SIG_DFL;
    sigaction(SIGCHLD, &action, nullptr);
    if (launch.addressSpaceLimit != 0) {
      // Set in the child alone, so the test program keeps its own limit; exec carries it over to
      // depotdump.
      rlimit limit{launch.addressSpaceLimit, launch.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    // The copy made by dup2 has no close-on-exec flag, so descriptor 1 survives the exec while the
    // original pipe ends close.
    if (launch.output == Output::Pipe) dup2(outPipe[1], 1);
    if (launch.output == Output::DevFull) dup2(fullFd, 1);
    if (launch.output == Output::Closed) close(1);
    dup2(errFd, 2);
    if (launch.closeInputAndErrors) {
      close(0);
      // Undoes the redirection just above, so the error file stays empty in such a run and
      // Outcome::err says nothing about messages.
      close(2);
    }
    execve(DEPOTDUMP_EXE, argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stream buffers copied from
    // the test program, and no test expects 127.
    _exit(127);
  }
  close(errFd);
  if (fullFd >= 0) close(fullFd);

  Outcome outcome;
  if (launch.output == Output::Pipe) {
    // While the parent holds a write end, readUpTo would never see the end of file.
    close(outPipe[1]);
    // Read before waiting: a child with more output than the pipe holds would block in write, and
    // a waitpid placed first would never return.
    outcome.out = readUpTo(outPipe[0], launch.closeAfter);
    // With closeAfter set this leaves the pipe without a reader, so it has to come before the wait
    // as well.
    close(outPipe[0]);
  }
  while (waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  // The fallback text is not empty, so an unreadable file fails the tests that expect no errors.
  outcome.err = standin::readFile(errFile).value_or("<unreadable>");
  return outcome;
}

// PATH that finds the stand-in first and the shell tools its script uses.
std::string pathWith(const standin::StandIn& p4) { return p4.dir() + ":/usr/bin:/bin"; }

Outcome runWith(const standin::Behaviour& behaviour,
                std::vector<std::string> args = {"fstat", "//depot/..."}) {
  standin::StandIn p4(behaviour);
  return runDepotdump({.args = std::move(args), .path = pathWith(p4)});
}

// The output split at its record blocks: `head` (the error line, if any), each
// block's pair lines up to the empty line that ends it, and the rest. Pair
// lines are sorted, since their order is the Dict's own.
struct Shape {
  std::string head;
  std::vector<std::vector<std::string>> blocks;
  std::string tail;
};

// The caller says how many blocks to cut, as the text does not mark where the last one ends. An
// empty line inside a value would end its block early, so such values don't suit this helper.
Shape shapeOf(std::string_view out, std::size_t blockCount) {
  Shape shape;
  if (out.substr(0, 7) == "Error: ") {
    // The line feed goes into head. Without one, npos + 1 wraps to 0: head stays empty and the
    // whole text is left for the blocks.
    std::size_t end = out.find('\n') + 1;
    shape.head = out.substr(0, end);
    out.remove_prefix(end);
  }
  for (std::size_t b = 0; b < blockCount; ++b) {
    std::vector<std::string> lines;
    for (;;) {
      std::size_t end = out.find('\n');
      // Text with no line feed is left for the tail, where the comparison shows it.
      if (end == std::string_view::npos) break;
      std::string_view line = out.substr(0, end);
      out.remove_prefix(end + 1);
      if (line.empty()) break;
      lines.emplace_back(line);
    }
    std::sort(lines.begin(), lines.end());
    shape.blocks.push_back(std::move(lines));
  }
  shape.tail = out;
  return shape;
}

// Cuts as many blocks as are wanted, so an extra record ends up in the tail and fails there. The
// wanted pair lines must be given in sorted order. Exit status 0 is demanded even where an error
// line is expected.
void expectShape(const Outcome& got, const Shape& want) {
  Shape shape = shapeOf(got.out, want.blocks.size());
  EXPECT_EQ(shape.head, want.head) << got.out;
  EXPECT_EQ(shape.blocks, want.blocks) << got.out;
  EXPECT_EQ(shape.tail, want.tail) << got.out;
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.exitedWith(0)) << got.status;
}

// The tail starts with a line feed because the empty line ending the last block is already
// consumed and one more stands before the result line.
TEST(Cli, PrintsEachRecordsPairsThenTheResultLine) {
  Outcome got =
      runWith({.stdoutBytes = record({{"code", "stat"}, {"file", "a.txt"}, {"rev", "3"}}) +
                              record({{"code", "stat"}, {"file", "b.txt"}, {"rev", "1"}})});
  expectShape(got,
              {"",
               {{"code: stat", "file: a.txt", "rev: 3"}, {"code: stat", "file: b.txt", "rev: 1"}},
               "\nResult: [map[code:stat file:a.txt rev:3] map[code:stat file:b.txt rev:1]]\n"});
}

TEST(Cli, ErrorLineComesFirstAndTheRecordsStillPrint) {
  std::string failed =
      dict({str("code"), str("error"), str("data"), str("no such file"), str("severity"), i32(3)});
  Outcome got = runWith({.stdoutBytes = failed, .exitStatus = 1});
  expectShape(got, {"Error: exit status 1 [map[code:error data:no such file severity:3]]\n",
                    {{"code: error", "data: no such file", "severity: 3"}},
                    "\nResult: [map[code:error data:no such file severity:3]]\n"});
}

// Outputs whose records hold at most one pair, so the text is fixed exactly.
TEST(Cli, ExactOutputs) {
  struct Case {
    const char* name;
    standin::Behaviour p4;
    std::string_view want;
  };
  const std::string kv = record({{"k", "v"}});
  // Each text is the whole output. An empty record, for instance, has no pair lines but keeps its
  // closing empty line, so two line feeds come before "Result:". Text on standard error replaces
  // the records with an empty list, even if some were decoded, while a decode error keeps those
  // before it.
  const Case cases[] = {
      {"no records", {}, "\nResult: []\n"},
      {"empty record", {.stdoutBytes = "{0"}, "\n\nResult: [map[]]\n"},
      {"standard error text, result absent",
       {.stderrBytes = "T\n"},
       "Error: T\n []\n\nResult: []\n"},
      {"standard error hides the records",
       {.stdoutBytes = kv, .stderrBytes = "warning\n"},
       "Error: warning\n []\n\nResult: []\n"},
      {"decode error after a record",
       {.stdoutBytes = kv + "x"},
       "Error: unknown code [map[k:v]]\nk: v\n\n\nResult: [map[k:v]]\n"},
      {"list value",
       {.stdoutBytes = dict({str("k"), "[" + le32(2) + i32(1) + i32(2)})},
       "k: [1 2]\n\n\nResult: [map[k:[1 2]]]\n"},
      {"dict value in key order",
       {.stdoutBytes = dict({str("d"), record({{"b", "2"}, {"a", "1"}})})},
       "d: map[a:1 b:2]\n\n\nResult: [map[d:map[a:1 b:2]]]\n"},
      {"none key",
       {.stdoutBytes = dict({"N", str("x")})},
       "<nil>: x\n\n\nResult: [map[<nil>:x]]\n"},
      {"none value",
       {.stdoutBytes = dict({str("k"), "N"})},
       "k: <nil>\n\n\nResult: [map[k:<nil>]]\n"},
      {"line feed in a value",
       {.stdoutBytes = record({{"s", "one\ntwo"}})},
       "s: one\ntwo\n\n\nResult: [map[s:one\ntwo]]\n"},
      {"equal records both print",
       {.stdoutBytes = kv + kv},
       "k: v\n\nk: v\n\n\nResult: [map[k:v] map[k:v]]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = runWith(c.p4);
    EXPECT_EQ(got.out, c.want);
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.exitedWith(0)) << got.status;
  }
}

TEST(Cli, P4NotOnPathIsPrintedAndExitsZero) {
  // PATH is this empty directory alone, without the usual system directories, so a p4 installed on
  // the machine can't be found.
  standin::TempDir empty;
  Outcome got = runDepotdump({.args = {"info"}, .path = empty.path()});
  EXPECT_EQ(got.out, "Error: exec: \"p4\": executable file not found in $PATH []\n\nResult: []\n");
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.exitedWith(0)) << got.status;
}

TEST(Cli, PassesEveryArgumentUnchanged) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool emptyArgv;
    std::vector<std::string> want;
  };
  // The last argument holds a byte that is not valid UTF-8 and a line feed, which must reach p4 as
  // they are. An argument vector without even a program name must give the same call as no
  // arguments.
  const Case cases[] = {
      {"option-like, blank, empty and non-UTF-8 arguments",
       {"-h", "a b", "", "--x", "\xff\n"},
       false,
       {"p4", "-G", "-h", "a b", "", "--x", "\xff\n"}},
      {"no arguments", {}, false, {"p4", "-G"}},
      {"empty argument vector", {}, true, {"p4", "-G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::StandIn p4;
    Outcome got = runDepotdump({.args = c.args, .path = pathWith(p4), .emptyArgv = c.emptyArgv});
    EXPECT_EQ(p4.argv(), c.want);
    EXPECT_EQ(got.out, "\nResult: []\n");
    EXPECT_TRUE(got.exitedWith(0)) << got.status;
  }
}

TEST(Cli, ReaderGoneEndsTheProcessBySigpipe) {
  // About 2 MB of output, far more than a pipe holds.
  std::string many;
  const std::string value(1000, 'v');
  // Each value of 1000 bytes is printed twice, in its pair line and in the result line: 1000
  // records × 2 × 1000 bytes.
  for (int i = 0; i < 1000; ++i) many += record({{"k", value}});
  standin::StandIn p4({.stdoutBytes = many});
  // With SIGPIPE ignored a write to the broken pipe returns EPIPE instead of ending the process,
  // so the second round shows that the inherited setting makes no difference.
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "started with SIGPIPE ignored" : "SIGPIPE at its default");
    Outcome got = runDepotdump(
        {.args = {"files"}, .path = pathWith(p4), .ignoreSigpipe = ignored, .closeAfter = 4096});
    EXPECT_EQ(got.out.size(), 4096u);
    // An assertion that stops the test, since WTERMSIG means something only for a process ended by
    // a signal.
    ASSERT_TRUE(WIFSIGNALED(got.status)) << got.status;
    EXPECT_EQ(WTERMSIG(got.status), SIGPIPE);
    EXPECT_EQ(got.err, "");
  }
}

TEST(Cli, LostOutputMakesExitStatusOne) {
  standin::StandIn p4({.stdoutBytes = record({{"code", "stat"}, {"depotFile", "//depot/a"}})});
  // Writes to /dev/full fail with ENOSPC, and those to a closed descriptor with EBADF.
  for (Output output : {Output::DevFull, Output::Closed}) {
    SCOPED_TRACE(output == Output::DevFull ? "/dev/full" : "standard output closed");
    Outcome got =
        runDepotdump({.args = {"fstat", "//depot/a"}, .path = pathWith(p4), .output = output});
    EXPECT_TRUE(got.exitedWith(1)) << got.status;
    EXPECT_EQ(got.err, "");
    // The failure must come from the output, not from p4 never having been started.
    EXPECT_TRUE(p4.ran());
  }
}

// A parent that made the pipe non-blocking still gets every byte, in order.
TEST(Cli, NonBlockingOutputLosesNothing) {
  std::string many;
  // Every record has its own number and length (1000 to 1299 bytes), so a lost, repeated or
  // swapped piece changes the text.
  for (int i = 0; i < 300; ++i)
    many += record({{"n", std::to_string(i)}, {"v", std::string(1000 + i, 'v')}});
  standin::StandIn p4({.stdoutBytes = many});
  Outcome blocking = runDepotdump({.args = {"files"}, .path = pathWith(p4)});
  Outcome nonBlocking =
      runDepotdump({.args = {"files"}, .path = pathWith(p4), .nonBlockingOutput = true});
  // Guards the test itself: the values alone come to about 690,000 bytes when printed twice, which
  // fills the one-page pipe many times over.
  EXPECT_GT(blocking.out.size(), 600000u);
  // Compared as a bool so that a failure prints two sizes instead of both texts.
  EXPECT_TRUE(nonBlocking.out == blocking.out)
      << nonBlocking.out.size() << " bytes of " << blocking.out.size();
  EXPECT_EQ(nonBlocking.err, "");
  EXPECT_TRUE(nonBlocking.exitedWith(0)) << nonBlocking.status;
}

// Started with SIGCHLD ignored, depotdump still learns how p4 ended.
TEST(Cli, IgnoredSigchldStillReportsTheExitStatus) {
  standin::StandIn p4({.stdoutBytes = record({{"k", "v"}}), .exitStatus = 3});
  // While SIGCHLD is ignored the kernel discards the status of ended children and waitpid fails
  // with ECHILD, so a plain wait could not report the 3 expected below.
  Outcome got = runDepotdump({.args = {"info"}, .path = pathWith(p4), .ignoreSigchld = true});
  EXPECT_EQ(got.out, "Error: exit status 3 [map[k:v]]\nk: v\n\n\nResult: [map[k:v]]\n");
  EXPECT_TRUE(got.exitedWith(0)) << got.status;
}

TEST(Cli, OutOfMemoryEndsWithOneLineAndStatusOne) {
  if (kSanitizer)
    GTEST_SKIP() << "the sanitizer runtime needs more address space than the limit leaves";
  // A record whose one string value is 512 MiB, under a 256 MiB limit.
  const std::int32_t length = 512 << 20;
  standin::StandIn p4(
      {.stdoutBytes = "{" + str("k") + "s" + le32(length),
       .steps = {standin::Write{.bytes = std::string(1 << 20, '\0'), .times = length >> 20},
                 standin::Write{.bytes = "0"}}});
  Outcome got = runDepotdump(
      {.args = {"print"}, .path = pathWith(p4), .addressSpaceLimit = std::size_t{256} << 20});
  EXPECT_EQ(got.err, "depotdump: out of memory\n");
  EXPECT_TRUE(got.exitedWith(1)) << got.status;
}

// Started from a daemon or cron with descriptors closed, the pipes made for p4
// take the free numbers; p4 must still get exactly its three streams.
TEST(Cli, RunsWithStandardInputAndErrorClosed) {
  standin::StandIn p4({.stdoutBytes = record({{"k", "v"}})});
  // Descriptor 2 is closed in this run, so got.err would be empty whatever happened and is not
  // checked.
  Outcome got = runDepotdump({.args = {"info"}, .path = pathWith(p4), .closeInputAndErrors = true});
  EXPECT_EQ(got.out, "k: v\n\n\nResult: [map[k:v]]\n");
  // An exact list: a missing stream fails, and so does a pipe end leaked into p4.
  EXPECT_EQ(p4.descriptors(), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(got.exitedWith(0)) << got.status;
}

// The demo stand-in built with the project, through depotdump.
TEST(Cli, DemoEveryCommandYieldsRecords) {
  struct Case {
    std::vector<std::string> args;
    std::string_view line;  // a pair line the output must hold
  };
  // An expected text that ends in a line feed fixes the value to its end; the others fix only its
  // beginning.
  const Case cases[] = {
      {{"info"}, "serverVersion: DEMO-STANDIN/"},
      {{"-u", "ana", "-c", "ana-ws", "-p", "example:1666", "info"}, "userName: ana\n"},
      {{"-H", "build-7", "info"}, "clientHost: build-7\n"},
      {{"-C", "utf8", "info"}, "charset: utf8\n"},
      {{"-zprog=nightly", "-zversion=2.1", "info"}, "clientProgram: nightly\n"},
      {{"-c", "ana-ws", "where", "//depot/main/README"}, "clientFile: //ana-ws/main/README\n"},
      {{"files", "//depot/..."}, "depotFile: //depot/rel/1.0/README\n"},
      {{"files", "//depot/main/README#2"}, "rev: 2\n"},
      {{"changes", "-m", "1"}, "change: 13\n"},
      {{"describe", "-s", "12"}, "depotFile1: //depot/main/docs/notes.txt\n"},
      {{"fstat", "//depot/main/README"}, "headRev: 3\n"},
      {{"change", "-o", "12"}, "Files1: //depot/main/docs/notes.txt\t# delete\n"},
      {{"change", "-o"}, "Change: new\n"},
      {{"help"}, "data: This is the demo stand-in for p4"},
      {{"-h"}, "data: This is the demo stand-in for p4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome got = runDepotdump({.args = c.args, .path = DEMO_P4_DIR});
    EXPECT_NE(got.out.find(c.line), std::string::npos) << got.out;
    // Only the first 7 bytes are searched, so the word may still occur inside a record.
    EXPECT_EQ(got.out.substr(0, 7).find("Error:"), std::string::npos) << got.out;
    // The second bracket requires at least one record, as an empty result prints "Result: []".
    EXPECT_NE(got.out.find("\n\nResult: [map["), std::string::npos) << got.out;
    EXPECT_TRUE(got.exitedWith(0)) << got.status;
  }
}

TEST(Cli, DemoMissingFileAndUnknownCommandAreErrors) {
  Outcome missing = runDepotdump({.args = {"fstat", "//depot/nope"}, .path = DEMO_P4_DIR});
  const std::string errorRecord =
      "map[code:error data://depot/nope - no such file(s).\n generic:17 severity:2]";
  // The record's data contains a line feed, which cuts the printed error line in two. Both sides
  // are compared up to and including that first line feed; the rest of the record is checked
  // through the result line below.
  EXPECT_EQ(missing.out.substr(0, missing.out.find('\n') + 1),
            "Error: exit status 1 [" + errorRecord.substr(0, errorRecord.find('\n') + 1));
  EXPECT_TRUE(missing.out.ends_with("\n\nResult: [" + errorRecord + "]\n")) << missing.out;

  Outcome unknown = runDepotdump({.args = {"frobnicate"}, .path = DEMO_P4_DIR});
  EXPECT_TRUE(unknown.out.starts_with("Error: Unknown command 'frobnicate'.")) << unknown.out;
  // No record is decoded here: the list after the message and the one in the result line are both
  // empty, as in the standard error cases of ExactOutputs.
  EXPECT_TRUE(unknown.out.ends_with("\n []\n\nResult: []\n")) << unknown.out;
}

}  // namespace

#endif  // _WIN32

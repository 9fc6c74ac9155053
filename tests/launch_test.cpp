// SPDX-License-Identifier: MIT
// The process layer: status texts, and the launch itself against stand-in
// executables.
//
// POSIX only, the whole file: the POSIX process layer's own launch, wait-status and errno texts,
// signals, seccomp, limits and descriptors.
#ifndef _WIN32
#include "process/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "process/environment.h"
#include "process/posix/status_text.h"
#include "support/heap.h"
#include "support/run_helpers.h"
#include "support/standin.h"

extern char** environ;

namespace {

using p4::InputBuffer;
using standin::ScopedEnv;
using standin::StandIn;
using standin::TempDir;
using standin::writeFile;
using namespace standin::steps;

// The launch of a child without set-up, fed and stopped as `control` says.
p4::detail::LaunchOutcome launch(const std::vector<std::string>& argv, InputBuffer& out,
                                 InputBuffer& err, const p4::detail::LaunchControl& control) {
  return p4::detail::launch(argv, p4::detail::ChildSetup{}, out, err, control);
}
// The same, with standard input from /dev/null and no stop.
p4::Error launch(const std::vector<std::string>& argv, InputBuffer& out, InputBuffer& err) {
  return launch(argv, out, err, p4::detail::LaunchControl{}).err;
}

TEST(Launch, errnoText) {
  struct Case {
    int errnum;
    const char* text;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {E2BIG, "argument list too long"},
      {ENOEXEC, "exec format error"},
      {EACCES, "permission denied"},
      {EINVAL, "invalid argument"},
      {0, "success"},
      {4000, "errno 4000"},
      {-1, "errno -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(p4::detail::errnoText(c.errnum), c.text);
  }
}

TEST(Launch, waitStatusText) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {0, ""},
      {1 << 8, "exit status 1"},
      {255 << 8, "exit status 255"},
      {SIGKILL, "signal: killed"},
      {SIGHUP, "signal: hangup"},
      {SIGSYS, "signal: bad system call"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {34, "signal: signal 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(p4::detail::waitStatusText(c.status), c.text);
  }
  EXPECT_EQ(p4::detail::signalName(0), "signal 0");
  EXPECT_EQ(p4::detail::signalName(6), "aborted");
  EXPECT_EQ(p4::detail::signalName(23), "urgent I/O condition");
  EXPECT_EQ(p4::detail::signalName(31), "bad system call");
  EXPECT_EQ(p4::detail::signalName(32), "signal 32");
}

// The real signal table of this platform against ours, by process ending.
TEST(Launch, signalEndingsMatchTable) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGUSR1}) {
    SCOPED_TRACE(sig);
    pid_t pid = fork();
    if (pid == 0) {
      signal(sig, SIG_DFL);
      raise(sig);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string text = p4::detail::waitStatusText(status);
    EXPECT_EQ(text.rfind("signal: " + p4::detail::signalName(sig), 0), 0u) << text;
  }
}

// Launches `argv` with the given PATH and returns the error text.
struct Launched {
  std::string err;
  std::string out;
  std::string errStream;
};
Launched launchWithPath(const std::string& path, const std::vector<std::string>& argv) {
  ScopedEnv env("PATH", path);
  InputBuffer out, err;
  p4::Error e = launch(argv, out, err);
  return {std::string(e.text()), out.unreadText(), err.unreadText()};
}

TEST(Launch, startFailures) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("garbage").c_str(), 0755), 0);
  writeFile(dir.file("garbage/p4"), "this is not a program\n", 0755);
  ASSERT_EQ(mkdir(dir.file("interp").c_str(), 0755), 0);
  writeFile(dir.file("interp/p4"), "#!" + dir.file("missing-interpreter") + "\n", 0755);
  StandIn real;

  // Cleaned path of the candidate in the error text.
  Launched garbage = launchWithPath(dir.path() + "/./garbage//x/../", {"p4"});
  EXPECT_EQ(garbage.err, "fork/exec " + dir.path() + "/garbage/p4: exec format error");
  Launched interp = launchWithPath(dir.file("interp"), {"p4"});
  EXPECT_EQ(interp.err, "fork/exec " + dir.path() + "/interp/p4: no such file or directory");

  Launched zero = launchWithPath(real.dir(), {"p4", "-G", std::string("a\0b", 3)});
  EXPECT_EQ(zero.err, "fork/exec " + real.executable() + ": invalid argument");
  EXPECT_FALSE(real.ran()) << "no process may be created for an argument with a zero byte";

  Launched huge = launchWithPath(real.dir(), {"p4", std::string(4 << 20, 'x')});
  EXPECT_EQ(huge.err, "fork/exec " + real.executable() + ": argument list too long");
  EXPECT_FALSE(real.ran());
}

TEST(Launch, endings) {
  struct Case {
    const char* name;
    standin::Behaviour behaviour;
    const char* err;
  } cases[] = {
      {"exit 0", {}, ""},
      {"exit 1", {.exitStatus = 1}, "exit status 1"},
      {"exit 255", {.exitStatus = 255}, "exit status 255"},
      {"killed", {.killSignal = SIGKILL}, "signal: killed"},
      {"terminated", {.killSignal = SIGTERM}, "signal: terminated"},
      {"signal without a name", {.killSignal = 40}, "signal: signal 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4(c.behaviour);
    EXPECT_EQ(launchWithPath(p4.dir(), {"p4"}).err, c.err);
  }
}

TEST(Launch, coreDumpNoted) {
  // In its own directory, so a core file is removed with it.
  StandIn p4(
      {.steps = {Shell{"cd \"$STANDIN_DIR\"; ulimit -c unlimited 2>/dev/null; kill -QUIT $$; "
                       "sleep 5"}}});
  std::string err = launchWithPath(p4.dir(), {"p4"}).err;
  // Whether a core image is written depends on the machine's core pattern.
  EXPECT_TRUE(err == "signal: quit" || err == "signal: quit (core dumped)") << err;
}

TEST(Launch, childReceivesExactlyWhatItShould) {
  StandIn p4({.steps = {Shell{"readlink /proc/$$/fd/0 >&2; test -t 0 && echo tty >&2; read line; "
                              "echo \"rc=$?\" >&2"}}});
  ScopedEnv marker("DEPOTDUMP_TEST_MARKER", "seen");
  Launched got = launchWithPath(p4.dir(), {"p4", "-G", "a b", "-x", ""});
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "a b", "-x", ""}));
  EXPECT_EQ(got.errStream, "/dev/null\nrc=1\n");
  std::vector<std::string> env = p4.environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "DEPOTDUMP_TEST_MARKER=seen"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "PATH=" + p4.dir()), env.end());
}

// Replaces the whole environment, duplicates and all, for a test's duration.
class ScopedEnviron {
 public:
  explicit ScopedEnviron(std::vector<std::string>& entries) : saved_(environ) {
    for (std::string& entry : entries) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    environ = pointers_.data();
  }
  ~ScopedEnviron() { environ = saved_; }
  ScopedEnviron(const ScopedEnviron&) = delete;
  ScopedEnviron& operator=(const ScopedEnviron&) = delete;

 private:
  char** saved_;
  std::vector<char*> pointers_;
};

TEST(Launch, environmentPassedDeduplicated) {
  StandIn p4;
  std::vector<std::string> entries = {"X=a", "PATH=" + p4.dir(), "", "X=b", "NOEQUALS",
                                      "Y=1", "PATH=/nonexistent"};
  {
    ScopedEnviron env(entries);
    InputBuffer out, err;
    p4::Error e = launch({"p4"}, out, err);
    EXPECT_FALSE(e) << e.text();
  }
  EXPECT_EQ(p4.environment(),
            (std::vector<std::string>{"X=a", "PATH=" + p4.dir(), "NOEQUALS", "Y=1"}));
}

// Several megabytes on each stream, in turns, captured byte for byte.
TEST(Launch, capturesBothStreamsWhole) {
  const Write outTurn{.file = "out.bin"}, errTurn{.file = "err.bin", .to = Stream::err};
  StandIn p4({.steps = {outTurn, errTurn, outTurn, errTurn, outTurn, errTurn}});
  std::string out, err;
  for (int i = 0; out.size() < (3 << 20); ++i) out += std::to_string(i) + ",";
  for (int i = 0; err.size() < (2 << 20); ++i) err += std::to_string(-i) + ";";
  writeFile(p4.file("out.bin"), out);
  writeFile(p4.file("err.bin"), err);
  Launched got = launchWithPath(p4.dir(), {"p4"});
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out == out + out + out) << got.out.size();
  EXPECT_TRUE(got.errStream == err + err + err) << got.errStream.size();
}

// A short output is kept in storage about its size, not in room made for a
// long stream.
TEST(Launch, shortOutputKeptInSmallStorage) {
  StandIn p4({.stdoutBytes = std::string(200, 'x')});
  ScopedEnv path("PATH", p4.dir());
  const std::size_t before = heap::inUse();
  InputBuffer out, err;
  p4::Error e = launch({"p4"}, out, err);
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(out.unreadView(), std::string(200, 'x'));
  EXPECT_LT(heap::inUse() - before, std::size_t{64} << 10);
}

TEST(Launch, callerDescriptorsDoNotLeak) {
  int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 3);
  int high = fcntl(leaky, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  StandIn p4;
  EXPECT_EQ(launchWithPath(p4.dir(), {"p4"}).err, "");
  EXPECT_EQ(p4.descriptors(), (std::vector<int>{0, 1, 2}));
  close(leaky);
  close(high);
}

// Runs `prepare` and then a launch of the stand-in in a forked copy of this
// process, so the process-wide changes a case needs stay there. Returns the
// launch's error text, "|", the captured standard output, "|", standard error.
template <typename Prepare>
std::string launchInForkedChild(const StandIn& p4, Prepare prepare) {
  return runhelp::inForkedChild([&] {
    setenv("PATH", p4.dir().c_str(), 1);
    prepare();
    InputBuffer out, err;
    p4::Error e = launch({"p4"}, out, err);
    return std::string(e.text()) + "|" + out.unreadText() + "|" + err.unreadText();
  });
}

// The lowest descriptor number not in use.
int lowestFreeDescriptor() {
  int fd = fcntl(0, F_DUPFD, 0);
  close(fd);
  return fd;
}

void limitDescriptors(int count) {
  rlimit limit{static_cast<rlim_t>(count), static_cast<rlim_t>(count)};
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(Launch, failuresOfTheCallingProcess) {
  StandIn p4({.stdoutBytes = "out", .stderrBytes = "err", .exitStatus = 3});
  struct Case {
    const char* name;
    void (*prepare)();
    std::string expected;
  } cases[] = {
      // The descriptors the launch makes land on 0..2 and must still reach
      // the child's right slots.
      {"standard descriptors closed",
       [] {
         close(0);
         close(1);
         close(2);
       },
       "exit status 3|out|err"},
      {"no descriptor left for /dev/null", [] { limitDescriptors(lowestFreeDescriptor()); },
       "open /dev/null: too many open files||"},
      {"no descriptor left for the pipes", [] { limitDescriptors(lowestFreeDescriptor() + 1); },
       "pipe2: too many open files||"},
      // Children are reaped automatically, so the wait itself fails; the
      // output is still captured.
      {"children reaped by the system", [] { signal(SIGCHLD, SIG_IGN); },
       "wait: no child processes|out|err"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launchInForkedChild(p4, c.prepare), c.expected);
  }
}

// The child starts with no signal blocked, whatever the calling thread
// blocks, and with SIGPIPE at its default action; other ignored signals stay
// ignored (a shell ignores SIGINT in background jobs on purpose).
TEST(Launch, childSignalMaskAndDispositions) {
  StandIn p4({.steps = {Shell{"exec grep -E '^Sig(Blk|Ign)' /proc/self/status"}}});
  std::string got = launchInForkedChild(p4, [] {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  });
  unsigned long long blockedBits = ~0ULL, ignoredBits = 0;
  ASSERT_EQ(std::sscanf(got.c_str(), "|SigBlk:\t%llx\nSigIgn:\t%llx", &blockedBits, &ignoredBits),
            2)
      << got;
  auto bit = [](int sig) { return 1ULL << (sig - 1); };
  EXPECT_EQ(blockedBits, 0u) << got;
  EXPECT_EQ(ignoredBits & bit(SIGPIPE), 0u) << got;
  EXPECT_EQ(ignoredBits & bit(SIGINT), bit(SIGINT)) << got;
}

// Makes pidfd_open and eventfd fail with ENOSYS in this process and its
// children, as on systems that lack them; false when the filter cannot be set.
bool denyPidfdAndEventfd() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_eventfd2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without a pidfd the end of a child whose pipes have closed is waited for
// or looked for now and then; without an eventfd a stop is looked for now
// and then. Each way still ends the launch as it should, and soon.
TEST(Launch, withoutPidfdOrEventfd) {
  using namespace std::chrono_literals;
  static constexpr const char* stopNames[] = {"none", "asked", "canceled", "timedOut"};
  struct Case {
    const char* name;
    std::vector<standin::Step> steps;
    bool deadline;
    bool cancel;
    std::string expected;  // error text "|" stop "|" standard output
  } cases[] = {
      {"waited for outright",
       {CloseOutputs{}, Pause{100ms}, Exit{4}},
       false,
       false,
       "exit status 4|none|"},
      {"looked for beside a deadline",
       {CloseOutputs{}, Pause{100ms}, Exit{4}},
       true,
       false,
       "exit status 4|none|"},
      {"deadline after the pipes closed", {CloseOutputs{}, Pause{5s}}, true, false, "|timedOut|"},
      {"stop after the pipes closed", {CloseOutputs{}, Pause{5s}}, false, true, "|canceled|"},
      {"stop while the pipes are open",
       {Write{.bytes = "out\n"}, Pause{5s}},
       false,
       true,
       "|canceled|out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.steps = c.steps});
    std::string got = runhelp::inForkedChild([&] {
      if (!denyPidfdAndEventfd()) return std::string("no seccomp filter");
      setenv("PATH", p4.dir().c_str(), 1);
      p4::detail::LaunchControl control;
      if (c.deadline) control.deadline = std::chrono::steady_clock::now() + 300ms;
      std::stop_source source;
      control.stopToken = source.get_token();
      std::jthread stopper;
      if (c.cancel)
        stopper = std::jthread([&] {
          std::this_thread::sleep_for(300ms);
          source.request_stop();
        });
      const auto start = std::chrono::steady_clock::now();
      InputBuffer out, err;
      p4::detail::LaunchOutcome outcome = launch({"p4"}, out, err, control);
      if (std::chrono::steady_clock::now() - start > 3s) return std::string("too slow");
      return std::string(outcome.err.text()) + "|" + stopNames[static_cast<int>(outcome.stop)] +
             "|" + out.unreadText();
    });
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace

#endif  // _WIN32

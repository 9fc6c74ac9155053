// SPDX-License-Identifier: MIT
// P4::Stream end to end against stand-in `p4` executables: records passed
// one by one while `p4` runs, runs stopped early however they stop, and
// threads streaming at once.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/decode_records.h"
#include "support/marshal_bytes.h"
#include "support/platform_texts.h"
#include "support/random_stream.h"
#include "support/run_helpers.h"
#include "support/runner_shared.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::Results;
using runhelp::describe;
using runhelp::openDescriptors;
using runhelp::reaped;
using runnertest::message;
using runnertest::pidIn;
using standin::ScopedEnv;
using standin::StandIn;
using namespace standin::steps;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Stream, and runs stopped early.

TEST(Runner, streamSameOutcomeAsRun) {
  StreamMaker make(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string out = make.stream();
    const bool withStderr = make.below(4) == 0;
    const int status = make.below(3) == 0 ? 3 : 0;
    // Small writes, so that the output arrives in pieces.
    StandIn p4({.steps = {Write{.bytes = out, .piece = 1 + make.below(300)},
                          Write{.bytes = withStderr ? "warning\n" : "", .to = Stream::err}},
                .exitStatus = status});
    ScopedEnv path("PATH", p4.dir());

    Results passed;
    p4::Outcome outcome;
    p4::Error err = p4::NewP4().Stream(
        {"fstat"},
        [&](Dict d) {
          passed.push_back(std::move(d));
          return true;
        },
        {}, outcome);
    p4::RunResult run = p4::NewP4().Run({"fstat"});
    EXPECT_EQ(outcome.exitCode, run.outcome.exitCode);
    EXPECT_EQ(outcome.outputCut, run.outcome.outputCut);
    EXPECT_EQ(outcome.lastRecordCut, run.outcome.lastRecordCut);
    EXPECT_TRUE(outcome.outputError == run.outcome.outputError);
    EXPECT_EQ(outcome.gravestSeverity, run.outcome.gravestSeverity);
    EXPECT_EQ(outcome.failed(err), run.failed());
    // Run decodes as the output arrives; one pass over the whole output
    // after the end must give the same.
    p4::InputBuffer whole(out);
    p4::RunResult afterTheEnd = reference::decodeRecords(
        whole, status != 0 ? p4::Error::WithText("exit status 3") : p4::Error());
    EXPECT_EQ(err.text(), run.err.text());
    EXPECT_EQ(passed, *afterTheEnd.results);
    if (withStderr) {
      EXPECT_FALSE(run.results);
    } else {
      EXPECT_EQ(run.err.text(), afterTheEnd.err.text());
      EXPECT_EQ(run.results, afterTheEnd.results) << describe(run.results);
    }
  }
}

TEST(Runner, streamStartFailurePassesNothing) {
  ScopedEnv nowhere("PATH", "/nonexistent");
  int calls = 0;
  p4::Error err = p4::NewP4().Stream({}, [&](Dict) { return ++calls, true; });
  EXPECT_EQ(err.text(), platform::notFoundOnPath("p4"));
  EXPECT_EQ(calls, 0);
}

// The stand-in writes one record and then waits for a file that only the
// callback creates: Stream must pass the record while the stand-in runs.
TEST(Runner, streamPassesRecordsWhileP4Runs) {
  StandIn p4({.steps = {Write{.bytes = record({{"n", "1"}})}, AwaitFile{"go"},
                        Write{.bytes = record({{"n", "2"}})}}});
  ScopedEnv path("PATH", p4.dir());
  std::vector<std::string> seen;
  // The limit only keeps a failing run from hanging the test.
  p4::Error err = p4::NewP4().Stream({},
                                     [&](Dict d) {
                                       seen.emplace_back(d.find("n")->asString());
                                       if (seen.size() == 1) standin::writeFile(p4.file("go"), "");
                                       return true;
                                     },
                                     {.timeLimit = std::chrono::seconds(60)});
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

// Each way of stopping: the call returns with its error, the stand-in is
// reaped, and no descriptor is left open.
TEST(Runner, streamStopping) {
  const std::string rec = record({{"code", "stat"}});
  // Writes its pid, then the record over and over.
  const std::vector<standin::Step> writesForever = {RecordPid{},
                                                    Write{.bytes = rec, .times = forever}};
  // Writes its pid and one record, then sleeps.
  const std::vector<standin::Step> sleeper = {RecordPid{}, Write{.bytes = rec}, Pause{1000s}};
  std::stop_source stopSource;
  struct Case {
    const char* name;
    std::vector<standin::Step> steps;
    std::size_t stopAfter;  // the callback declines record N; 0: never
    p4::RunOptions options;
    std::string err;
  } cases[] = {
      {"callback stops after 5", writesForever, 5, {}, ""},
      {"stop token from another thread",
       sleeper,
       0,
       {.stopToken = stopSource.get_token()},
       "canceled"},
      {"time limit",
       sleeper,
       0,
       {.timeLimit = platform::timeLimitPastStart(std::chrono::milliseconds(200))},
       "timed out"},
#ifndef _WIN32  // POSIX only: a signal ignored
      {"SIGTERM ignored",
       {IgnoreTerm{}, RecordPid{}, Write{.bytes = rec, .times = forever}},
       3,
       {},
       ""},
#endif
      {"stderr before the stop stands",
       {RecordPid{}, Write{.bytes = "oops\n", .to = Stream::err}, Pause{200ms}, Write{.bytes = rec},
        Pause{1000s}},
       1,
       {},
       "oops\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.steps = c.steps});
    ScopedEnv path("PATH", p4.dir());
    const std::vector<int> fdsBefore = openDescriptors();
    std::size_t count = 0;
    std::atomic<bool> firstSeen{false};
    std::thread canceller([&] {
      if (!c.options.stopToken.stop_possible()) return;
      while (!firstSeen) std::this_thread::yield();
      stopSource.request_stop();
    });
    p4::Error err = p4::NewP4().Stream(
        {},
        [&](Dict d) {
          EXPECT_EQ(d, dictOf({{"code", "stat"}}));
          firstSeen = true;
          return ++count != c.stopAfter;
        },
        c.options);
    canceller.join();
    EXPECT_EQ(err.text(), c.err);
    if (c.stopAfter != 0) {
      EXPECT_EQ(count, c.stopAfter);
    }
    pid_t pid = pidIn(p4, "pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(openDescriptors(), fdsBefore);
  }
}

// Many records arrive in one read and the callback is slow: a stop is seen
// before the next callback, not after the whole read. The records passed are
// the first ones of the stream, in order.
TEST(Runner, streamStopsBetweenRecordsOfOneRead) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += record({{"n", std::to_string(i)}});
  StandIn p4({.steps = {RecordPid{}, Write{.bytes = many}, Pause{1000s}}});
  ScopedEnv path("PATH", p4.dir());
  struct Case {
    const char* name;
    bool stopInCallback;  // else a time limit of 100 ms
    const p4::Error& err;
  } cases[] = {{"stop requested in the callback", true, p4::ErrCanceled},
               {"time limit", false, p4::ErrTimeout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> fdsBefore = openDescriptors();
    std::stop_source stopSource;
    p4::RunOptions options;
    if (c.stopInCallback)
      options.stopToken = stopSource.get_token();
    else
      options.timeLimit = std::chrono::milliseconds(100);
    std::vector<std::string> seen;
    const auto start = std::chrono::steady_clock::now();
    p4::Error err = p4::NewP4().Stream(
        {},
        [&](Dict d) {
          seen.emplace_back(d.find("n")->asString());
          if (c.stopInCallback && seen.size() == 3) stopSource.request_stop();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return true;
        },
        options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(err == c.err) << err.text();
    if (c.stopInCallback) {
      EXPECT_EQ(seen.size(), 3u);
    }
    // The limit, one callback and the second SIGTERM may take, with room for
    // a loaded machine; passing all 1,000 records takes over 2 s.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_LT(seen.size(), 1000u);
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], std::to_string(i));
    EXPECT_TRUE(reaped(pidIn(p4, "pid")));
    EXPECT_EQ(openDescriptors(), fdsBefore);
  }
}

// An exception from the callback ends `p4` as a stop does and comes out of
// Stream.
TEST(Runner, streamCallbackExceptionEndsP4) {
  StandIn p4({.steps = {RecordPid{}, Write{.bytes = record({{"n", "1"}}), .times = forever}}});
  ScopedEnv path("PATH", p4.dir());
  const std::vector<int> fdsBefore = openDescriptors();
  // The outcome is filled before the exception passes on: `p4` was started,
  // and the stop's SIGTERM ended it.
  p4::Outcome outcome;
  outcome.gravestSeverity = p4::Severity::fatal;  // left over from an earlier run
  EXPECT_THROW((void)p4::NewP4().Stream(
                   {}, [](Dict) -> bool { throw std::runtime_error("x"); }, {}, outcome),
               std::runtime_error);
  EXPECT_TRUE(reaped(pidIn(p4, "pid")));
  EXPECT_EQ(openDescriptors(), fdsBefore);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(outcome.signal, platform::kStopSignal);
  EXPECT_EQ(outcome.exitCode, platform::kStopExitCode);
  EXPECT_EQ(outcome.gravestSeverity, std::nullopt);
}

#ifndef _WIN32  // POSIX only: signals (a stand-in's own SIGKILL, signals that interrupt the
// waits, an ignored SIGTERM), waitid for the stand-in's end, and seccomp
// filters that refuse pidfd and eventfd
// A run of `files` through Stream, or of `print` through Print, whose
// record callback answers `onRecord()`; its error and outcome.
struct CallbackRun {
  p4::Error err;
  p4::Outcome outcome;
};
CallbackRun runWithRecordCallback(bool viaPrint, const std::function<bool()>& onRecord) {
  CallbackRun run;
  if (viaPrint) {
    p4::PrintResult printed = p4::NewP4().Print(
        {"//depot/..."}, [&](Dict) { return onRecord(); }, [](std::string_view) { return true; });
    run.err = printed.err;
    run.outcome = printed.outcome;
  } else {
    run.err = p4::NewP4().Stream(
        {"files"}, [&](Dict) { return onRecord(); }, {}, run.outcome);
  }
  return run;
}

// `p4` has ended on its own by the time the callback stops the run: how it
// ended counts, however soon the stop follows its end, through Stream and
// through Print. The callback waits for the stand-in's end (without reaping
// it) before it returns false, so that no row depends on timing.
TEST(Runner, callbackStopAfterP4HasEndedCountsHowItEnded) {
  const std::string records = record({{"code", "stat"}, {"depotFile", "//depot/a"}}) +
                              record({{"code", "stat"}, {"depotFile", "//depot/b"}});
  const std::string warning = message("//depot/nope - no such file(s).\n", 2);
  using Kind = p4::ErrorKind;
  struct Case {
    const char* name;
    std::string more;                // written after the records
    std::vector<standin::Step> end;  // the stand-in's last steps
    Kind kind;
    std::string text;
    std::optional<int> exitCode;
    std::optional<int> signal;
    bool failed;
    std::string reason;
  } cases[] = {
      {"exit status 1 without a warning record",
       "",
       {Exit{1}},
       Kind::exitStatus,
       "exit status 1",
       1,
       std::nullopt,
       true,
       "exit status 1"},
      {"exit status 1 with a warning record after the stop",
       warning,
       {Exit{1}},
       Kind::exitStatus,
       "exit status 1",
       1,
       std::nullopt,
       false,
       "//depot/nope - no such file(s).\n"},
      {"a SIGKILL of its own",
       "",
       {Kill{SIGKILL}},
       Kind::signal,
       "signal: killed",
       std::nullopt,
       SIGKILL,
       true,
       "signal: killed"},
      {"standard error text not yet read",
       "",
       {Write{.bytes = "oops\n", .to = Stream::err}, Exit{1}},
       Kind::standardError,
       "oops\n",
       1,
       std::nullopt,
       true,
       "oops\n"},
      {"exit status 0", "", {Exit{0}}, Kind::none, "", 0, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<standin::Step> steps = {RecordPid{}, Write{.bytes = records + c.more}};
    steps.insert(steps.end(), c.end.begin(), c.end.end());
    StandIn p4({.steps = steps});
    ScopedEnv path("PATH", p4.dir());
    // Waits until the stand-in has ended, unless the run has reaped it
    // already (then waitid finds no such child).
    const auto stopOnceEnded = [&] {
      siginfo_t info{};
      const id_t pid = static_cast<id_t>(pidIn(p4, "pid"));
      const bool ended = waitid(P_PID, pid, &info, WEXITED | WNOWAIT) == 0 || errno == ECHILD;
      EXPECT_TRUE(ended) << std::strerror(errno);
      return false;
    };
    for (bool viaPrint : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (viaPrint ? ", Print" : ", Stream"));
      const auto [err, outcome] = runWithRecordCallback(viaPrint, stopOnceEnded);
      EXPECT_EQ(err.kind(), c.kind) << err.text();
      EXPECT_EQ(err.text(), c.text);
      EXPECT_EQ(outcome.exitCode, c.exitCode);
      EXPECT_EQ(outcome.signal, c.signal);
      EXPECT_EQ(outcome.failed(err), c.failed);
      EXPECT_EQ(outcome.reason(err), c.reason);
    }
  }
}

// A callback's stop once `p4` has ended: the output after the stop, a cut
// last record or garbage at its end included, counts as it does for Run,
// though nothing after the stop is passed.
TEST(Runner, callbackStopAfterP4HasEndedCountsACutLastRecord) {
  const std::string records = record({{"code", "stat"}, {"depotFile", "//depot/a"}}) +
                              record({{"code", "stat"}, {"depotFile", "//depot/b"}});
  const std::string open = "{" + str("code") + str("stat");  // a record under way
  const std::string openError = "{" + str("code") + str("error") + str("severity") + i32(3);
  struct Case {
    const char* name;
    std::string end;  // written after the records
    bool outputCut;
    p4::Error err;  // by identity
    bool failed;
  } cases[] = {
      {"whole records", "", false, {}, false},
      {"cut where a value's code is due", open + str("depotFile"), true, {}, true},
      {"a cut error message", openError, true, {}, true},
      {"cut where an int32 is due", open + str("n") + "i", true, {}, true},
      {"cut inside an int32", open + str("n") + "i" + std::string("\x01\x00", 2), true,
       p4::UnexpectedEnd, true},
      {"cut inside a string's bytes", open + str("n") + "s" + le32(4) + "ab", true, p4::ErrParse,
       true},
      {"garbage", "Z", false, p4::ErrUnknownCode, true},
      {"a value that is no record", i32(5), false, p4::ErrParse, true},
  };
  for (const Case& c : cases) {
    StandIn p4({.steps = {RecordPid{}, Write{.bytes = records + c.end}, Exit{0}}});
    ScopedEnv path("PATH", p4.dir());
    const p4::RunResult run = p4::NewP4().Run({"files"});
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.outcome.outputCut, c.outputCut);
    EXPECT_TRUE(run.err == c.err) << run.err;
    EXPECT_EQ(run.failed(), c.failed);
    for (bool viaPrint : {false, true}) {
      SCOPED_TRACE(viaPrint ? "Print" : "Stream");
      int passed = 0;
      const auto stopOnceEnded = [&] {
        ++passed;
        siginfo_t info{};
        const id_t pid = static_cast<id_t>(pidIn(p4, "pid"));
        EXPECT_TRUE(waitid(P_PID, pid, &info, WEXITED | WNOWAIT) == 0 || errno == ECHILD);
        return false;
      };
      const auto [err, outcome] = runWithRecordCallback(viaPrint, stopOnceEnded);
      EXPECT_EQ(passed, 1);
      EXPECT_TRUE(err == c.err) << err;
      EXPECT_EQ(outcome.outputCut, c.outputCut);
      EXPECT_FALSE(outcome.lastRecordCut);  // the cut record is not passed
      EXPECT_TRUE(outcome.outputError == run.outcome.outputError) << outcome.outputError;
      EXPECT_EQ(outcome.gravestSeverity, run.outcome.gravestSeverity);
      EXPECT_EQ(outcome.failed(err), c.failed);
      EXPECT_EQ(outcome.reason(err), run.reason());
    }
  }
}

void ignoreSignal(int) {}

// Runs `body` in a forked copy of this process while another thread
// interrupts the calling thread with a caught signal every 2 ms, for up to
// 10 s. Returns the body's report and whether it came back while the signals
// still came.
template <typename Body>
std::string underSignalStorm(Body body) {
  return runhelp::inForkedChild([&] {
    struct sigaction caught = {};
    caught.sa_handler = ignoreSignal;
    sigaction(SIGUSR1, &caught, nullptr);
    std::atomic<bool> done{false}, gaveUp{false};
    const pthread_t caller = pthread_self();
    std::thread storm([&] {
      for (int i = 0; !done; ++i) {
        if (i == 5000) return void(gaveUp = true);
        pthread_kill(caller, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::string report = body();
    done = true;
    storm.join();
    return report + (gaveUp ? "|after the signals" : "|while signals came");
  });
}

// Signals that interrupt the waits neither hold off a time limit nor the
// SIGKILL that follows an ignored SIGTERM.
TEST(Runner, streamStopsWhileSignalsInterrupt) {
  struct Case {
    const char* name;
    std::vector<standin::Step> steps;
    p4::RunOptions options;
    std::string expected;
  } cases[] = {
      {"time limit",
       {Pause{1000s}},
       {.timeLimit = std::chrono::milliseconds(100)},
       "timed out|while signals came"},
      {"SIGTERM ignored",
       {IgnoreTerm{}, Write{.bytes = record({{"n", "1"}})}, Pause{1000s}},
       {},
       "|while signals came"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.steps = c.steps});
    std::string got = underSignalStorm([&] {
      setenv("PATH", p4.dir().c_str(), 1);
      return std::string(p4::NewP4()
                             .Stream(
                                 {}, [](Dict) { return false; }, c.options)
                             .text());
    });
    EXPECT_EQ(got, c.expected);
  }
}

// From here on, the calling process gets `errnum` from system call `number`.
void refuseSystemCall(long number, int errnum) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(errnum)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    std::abort();
}

// Without a pidfd the end of `p4` is looked for with waitpid, and without an
// eventfd a stop token is looked at now and then: every stop still ends the
// run, and input and exit statuses come through as with them.
TEST(Runner, streamStopsWithoutPidfdOrEventfd) {
  const std::string rec = record({{"n", "1"}});
  StandIn forever({.steps = {Write{.bytes = rec, .times = standin::forever}}});
  // Ends by itself, so that a stop that is missed shows as no error.
  StandIn sleeper({.steps = {Pause{5s}}});
  StandIn copier({.steps = {CopyInput{}}});
  StandIn quitter({.exitStatus = 4});
  auto streamText = [](p4::RunOptions options, std::size_t stopAfter) {
    std::size_t count = 0;
    p4::Error err = p4::NewP4().Stream(
        {}, [&](Dict) { return ++count != stopAfter; }, options);
    return std::string(err.text());
  };
  struct Case {
    const char* name;
    const StandIn* p4;
    std::function<std::string()> run;
    std::string expected;
  } cases[] = {
      {"callback stop", &forever, [&] { return streamText({}, 3); }, ""},
      {"time limit", &sleeper,
       [&] { return streamText({.timeLimit = std::chrono::milliseconds(50)}, 0); }, "timed out"},
      {"stop token", &sleeper,
       [&] {
         std::stop_source source;
         std::thread canceller([&] {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
           source.request_stop();
         });
         std::string text = streamText({.stopToken = source.get_token()}, 0);
         canceller.join();
         return text;
       },
       "canceled"},
      {"input copied", &copier,
       [&] {
         p4::RunResult r = p4::NewP4().Run({}, {.input = rec + rec});
         return std::string(r.err.text()) + "|" + describe(r.results);
       },
       "|2 records"},
      {"input unread", &quitter,
       [&] {
         return std::string(p4::NewP4().Run({}, {.input = std::string(4 << 20, 'x')}).err.text());
       },
       "exit status 4"},
  };
  struct Refusal {
    const char* name;
    long call;
    int errnum;
  } refusals[] = {{"no pidfd: ", SYS_pidfd_open, ENOSYS}, {"no eventfd: ", SYS_eventfd2, EMFILE}};
  for (const Refusal& refused : refusals) {
    for (const Case& c : cases) {
      SCOPED_TRACE(refused.name + std::string(c.name));
      std::string got = runhelp::inForkedChild([&] {
        setenv("PATH", c.p4->dir().c_str(), 1);
        refuseSystemCall(refused.call, refused.errnum);
        return c.run();
      });
      EXPECT_EQ(got, c.expected);
    }
  }
}
#endif

// Run stopped: the records that had arrived whole, none cut by the stop,
// and the stop's error before the standard-error text.
TEST(Runner, runStoppedKeepsCompleteRecords) {
  const std::string whole = record({{"n", "1"}});
  // Cut where a value's code is due: at the end of the output, Run would
  // return this record with the pairs before the cut.
  const std::string cut = "{" + str("n") + str("2") + str("m");
  StandIn p4({.steps = {Write{.bytes = whole + cut}, Write{.bytes = "oops\n", .to = Stream::err},
                        Touch{"written"}, Pause{1000s}}});
  ScopedEnv path("PATH", p4.dir());
  std::stop_source stopSource;
  std::thread canceller([&] {
    while (!standin::readFile(p4.file("written"))) std::this_thread::yield();
    stopSource.request_stop();
  });
  p4::RunResult cancelled = p4::NewP4().Run({}, {.stopToken = stopSource.get_token()});
  canceller.join();
  EXPECT_EQ(cancelled.results, Results{dictOf({{"n", "1"}})}) << describe(cancelled.results);
  EXPECT_TRUE(cancelled.err == p4::ErrCanceled);

  p4::RunResult timedOut = p4::NewP4().Run(
      {}, {.timeLimit = platform::timeLimitPastStart(std::chrono::milliseconds(300))});
  EXPECT_EQ(timedOut.results, Results{dictOf({{"n", "1"}})}) << describe(timedOut.results);
  EXPECT_TRUE(timedOut.err == p4::ErrTimeout);

  // A stop requested before the call starts nothing.
  std::remove(p4.file("written").c_str());
  p4::RunResult early = p4::NewP4().Run({}, {.stopToken = stopSource.get_token()});
  EXPECT_EQ(early.results, Results{});
  EXPECT_TRUE(early.err == p4::ErrCanceled);
  EXPECT_FALSE(standin::readFile(p4.file("written")));
}

#ifndef _WIN32  // POSIX only: the holder outlives the stop and is killed by its pid
// A process the stand-in leaves behind holding its output does not delay
// the return after a stop.
TEST(Runner, streamBackgroundHolderDoesNotDelayStop) {
  StandIn p4({.steps = {Spawn{.steps = {Pause{1000s}}, .pidFile = "holder"}, RecordPid{},
                        Write{.bytes = record({{"n", "1"}})}, Exit{0}}});
  ScopedEnv path("PATH", p4.dir());
  for (bool viaRun : {false, true}) {
    SCOPED_TRACE(viaRun ? "Run" : "Stream");
    std::stop_source stopSource;
    const std::vector<int> fdsBefore = openDescriptors();
    p4::Error err;
    if (viaRun) {
      std::thread canceller([&] {
        // Once the stand-in has ended (and Run has reaped it), only the
        // holder keeps the pipes open.
        while (pidIn(p4, "pid") == 0 || !reaped(pidIn(p4, "pid"))) std::this_thread::yield();
        stopSource.request_stop();
      });
      p4::RunResult r = p4::NewP4().Run({}, {.stopToken = stopSource.get_token()});
      canceller.join();
      EXPECT_EQ(r.results, Results{dictOf({{"n", "1"}})}) << describe(r.results);
      err = r.err;
      EXPECT_EQ(err.text(), "canceled");
    } else {
      err = p4::NewP4().Stream({}, [](Dict) { return false; });
      EXPECT_FALSE(err) << err.text();
    }
    pid_t holder = pidIn(p4, "holder");
    ASSERT_GT(holder, 0);
    EXPECT_EQ(kill(holder, 0), 0) << "the holder still runs";
    kill(holder, SIGKILL);
    EXPECT_TRUE(reaped(pidIn(p4, "pid")));
    EXPECT_EQ(openDescriptors(), fdsBefore);
    std::remove(p4.file("pid").c_str());
  }
}
#endif

// Eight threads streaming at once, each its own output and exit status.
TEST(Runner, streamEightThreadsAtOnce) {
  constexpr int threads = 8, runsEach = 5;
  // For the last argument N: rec"N".bin ten times, then exit status N.
  StandIn p4(
      {.steps = {Write{.file = "rec{last}.bin", .times = 10}, Exit{.fromLastArgument = true}}});
  for (int i = 0; i < threads; ++i)
    standin::writeFile(p4.file("rec" + std::to_string(i) + ".bin"),
                       record({{"thread", std::to_string(i)}, {"pad", std::string(50000, 'p')}}));
  ScopedEnv path("PATH", p4.dir());  // set before any thread starts
  const p4::P4 shared = p4::NewP4();
  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      const std::string id = std::to_string(i);
      for (int run = 0; run < runsEach; ++run) {
        int count = 0;
        bool own = true;
        p4::Error err = shared.Stream({"thread", id}, [&](Dict d) {
          own = own && d.find("thread")->asString() == id;
          return ++count, true;
        });
        if (count != 10 || !own || err.text() != (i == 0 ? "" : "exit status " + id)) {
          failures[static_cast<std::size_t>(i)] = "thread " + id + ": " + std::to_string(count) +
                                                  " records, " + std::string(err.text());
          return;
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}
}  // namespace

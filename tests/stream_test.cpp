// Runs fed on standard input, streamed record by record, and stopped early,
// against stand-in `p4` executables; and the piecewise decoding beneath
// Stream against Run's decode loop.
#include <depotdump/p4.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "record_stream.h"
#include "runner.h"
#include "support/heap.h"
#include "support/marshal_bytes.h"
#include "support/run_helpers.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::Results;
using runhelp::describe;
using standin::ScopedEnv;
using standin::StandIn;

// ---------------------------------------------------------------------------
// Random marshal streams: records of every value kind, then damage.

class StreamMaker {
 public:
  explicit StreamMaker(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

  std::string value(int depth) {
    switch (below(depth >= 3 ? 4 : 6)) {
      case 0: {
        std::size_t n = below(8) == 0 ? 100 + below(3000) : below(30);
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(below(256));
        return str(bytes);
      }
      case 1:
        return i32(static_cast<std::int32_t>(rng_()));
      case 2: {
        std::string out = "g";
        for (int i = 0; i < 8; ++i) out += static_cast<char>(below(256));
        return out;
      }
      case 3:
        return "N";
      case 4: {
        std::uint32_t n = below(4);
        std::string out = "[" + le32(static_cast<std::int32_t>(n));
        for (std::uint32_t i = 0; i < n; ++i) out += value(depth + 1);
        return out;
      }
      default:
        return dict(depth + 1);
    }
  }

  std::string dict(int depth) {
    std::string out = "{";
    for (std::uint32_t i = below(6); i > 0; --i)
      out += str("k" + std::to_string(below(8))) + value(depth);
    return out + "0";
  }

  // A few records, then perhaps a cut, a stray byte or a top-level value
  // that ends the records.
  std::string stream() {
    std::string out;
    for (std::uint32_t i = below(6); i > 0; --i) out += dict(0);
    switch (below(6)) {
      case 0:
        if (!out.empty()) out.resize(below(static_cast<std::uint32_t>(out.size())));
        break;
      case 1:
        if (!out.empty())
          out[below(static_cast<std::uint32_t>(out.size()))] = static_cast<char>(below(256));
        break;
      case 2:
        out += (below(2) ? std::string("N") : i32(7)) + dict(0);
        break;
      default:
        break;
    }
    return out;
  }

  // Cut points that split `bytes` into pieces, in order.
  std::vector<std::size_t> cuts(std::size_t size) {
    std::vector<std::size_t> at;
    if (size == 0) return at;
    if (below(4) == 0) {
      for (std::size_t i = 1; i < size; ++i) at.push_back(i);  // byte by byte
      return at;
    }
    for (std::uint32_t i = below(8); i > 0; --i)
      at.push_back(below(static_cast<std::uint32_t>(size)));
    std::sort(at.begin(), at.end());
    return at;
  }

 private:
  std::mt19937 rng_;
};

// Piecewise decoding, as Stream passes the records and as Run collects them,
// gives the records and decode error of one pass over the whole stream,
// wherever the pieces are cut.
TEST(recordStream, sameRecordsAsRunWhereverCut) {
  StreamMaker make(20251221);
  for (int round = 0; round < 3000; ++round) {
    const std::string bytes = make.stream();
    p4::InputBuffer whole(bytes);
    p4::RunResult expected = p4::detail::decodeRecords(whole, p4::Error());

    Results passed;
    p4::RecordCallback keep = [&](Dict d) {
      passed.push_back(std::move(d));
      return true;
    };
    p4::detail::RecordStream records(keep);
    p4::detail::RecordCollector collected;
    p4::InputBuffer buffer, collectorBuffer;
    auto feed = [&](std::string_view piece) {
      buffer.append(piece);
      collectorBuffer.append(piece);
      collected.take(collectorBuffer);
      return records.take(buffer);
    };
    std::size_t from = 0;
    for (std::size_t cut : make.cuts(bytes.size())) {
      ASSERT_TRUE(feed(std::string_view(bytes).substr(from, cut - from)));
      from = cut;
    }
    ASSERT_TRUE(feed(std::string_view(bytes).substr(from)));
    ASSERT_TRUE(records.finish(buffer));
    collected.finish(collectorBuffer);

    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(passed, *expected.results);
    ASSERT_TRUE(records.decodeError() == expected.err)
        << records.decodeError().text() << " vs " << expected.err.text();
    ASSERT_EQ(collected.release(), *expected.results);
    ASSERT_TRUE(collected.decodeError() == expected.err)
        << collected.decodeError().text() << " vs " << expected.err.text();
  }
}

// Records are passed as soon as the bytes that settle them are there: not
// before (a record whose end is missing could still grow), and not later.
TEST(recordStream, passesEachRecordOnceSettled) {
  const std::string first = record({{"a", "1"}}), second = record({{"b", "2"}});
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t passedBeforeEnd;
  } cases[] = {
      {"whole records", first + second, 2},
      {"second without its stop", first + second.substr(0, second.size() - 1), 1},
      {"list count cut", first + "[" + std::string("\x01\x00", 2), 1},
      {"unknown code settles at once", first + "x", 1},
      {"nesting too deep settles at once", std::string(p4::maxNestingDepth + 1, '{'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t count = 0;
    p4::RecordCallback counter = [&](Dict) { return ++count, true; };
    p4::detail::RecordStream records(counter);
    p4::InputBuffer buffer(c.bytes);
    ASSERT_TRUE(records.take(buffer));
    EXPECT_EQ(count, c.passedBeforeEnd);
  }
  // A callback that declines stops the passing at once.
  std::size_t count = 0;
  p4::RecordCallback once = [&](Dict) { return ++count, false; };
  p4::detail::RecordStream records(once);
  p4::InputBuffer buffer(first + second);
  EXPECT_FALSE(records.take(buffer));
  EXPECT_EQ(count, 1u);
}

// A record kept from a long stream holds its own storage only: neither the
// read buffer nor storage shared with the records dropped.
TEST(recordStream, keptRecordHoldsNothingElse) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += record({{"depotFile", "//depot/f" + std::to_string(i)}});
  const std::size_t before = heap::inUse();
  std::optional<Dict> kept;
  {
    std::size_t seen = 0;
    p4::RecordCallback keepOne = [&](Dict d) {
      if (++seen == 10000) kept = std::move(d);
      return true;
    };
    p4::detail::RecordStream records(keepOne);
    p4::InputBuffer buffer(bytes);
    ASSERT_TRUE(records.take(buffer));
    ASSERT_TRUE(records.finish(buffer));
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, dictOf({{"depotFile", "//depot/f9999"}}));
  EXPECT_LT(heap::inUse() - before, std::size_t{4096});
}

// ---------------------------------------------------------------------------
// End to end.

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
      fds.push_back(std::atoi(entry->d_name));
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The process is neither running nor a zombie: it has been reaped.
bool reaped(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

pid_t pidIn(const StandIn& p4, std::string_view name) {
  std::optional<std::string> text = standin::readFile(p4.file(name));
  return text ? static_cast<pid_t>(std::atoi(text->c_str())) : 0;
}

TEST(stream, sameOutcomeAsRun) {
  StreamMaker make(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string out = make.stream();
    const bool withStderr = make.below(4) == 0;
    const int status = make.below(3) == 0 ? 3 : 0;
    // Small writes, so that the output arrives in pieces.
    StandIn p4 = StandIn::withScript(
        "dd if=\"$STANDIN_DIR/out.bin\" bs=" + std::to_string(1 + make.below(300)) +
        " 2>/dev/null; " + (withStderr ? "echo warning >&2; " : "") + "exit " +
        std::to_string(status));
    standin::writeFile(p4.file("out.bin"), out);
    ScopedEnv path("PATH", p4.dir());

    Results passed;
    p4::Error err = p4::NewP4().Stream({"fstat"}, [&](Dict d) {
      passed.push_back(std::move(d));
      return true;
    });
    p4::RunResult run = p4::NewP4().Run({"fstat"});
    // Run decodes as the output arrives; one pass over the whole output
    // after the end must give the same.
    p4::InputBuffer whole(out);
    p4::RunResult afterTheEnd = p4::detail::decodeRecords(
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

TEST(stream, startFailurePassesNothing) {
  ScopedEnv nowhere("PATH", "/nonexistent");
  int calls = 0;
  p4::Error err = p4::NewP4().Stream({}, [&](Dict) { return ++calls, true; });
  EXPECT_EQ(err.text(), "exec: \"p4\": executable file not found in $PATH");
  EXPECT_EQ(calls, 0);
}

// The stand-in writes one record and then waits for a file that only the
// callback creates: Stream must pass the record while the stand-in runs.
TEST(stream, passesRecordsWhileP4Runs) {
  StandIn p4 = StandIn::withScript(
      "cat \"$STANDIN_DIR/first.bin\"; while [ ! -e \"$STANDIN_DIR/go\" ]; do sleep 0.01; done; "
      "cat \"$STANDIN_DIR/second.bin\"");
  standin::writeFile(p4.file("first.bin"), record({{"n", "1"}}));
  standin::writeFile(p4.file("second.bin"), record({{"n", "2"}}));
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
TEST(stream, stopping) {
  const std::string rec = record({{"code", "stat"}});
  // Writes its pid, then the record over and over.
  const std::string forever =
      "echo $$ > \"$STANDIN_DIR/pid\"; while :; do cat \"$STANDIN_DIR/rec.bin\"; done";
  // Writes its pid and one record, then sleeps.
  const std::string sleeper =
      "echo $$ > \"$STANDIN_DIR/pid\"; cat \"$STANDIN_DIR/rec.bin\"; exec sleep 1000";
  std::stop_source stopSource;
  struct Case {
    const char* name;
    std::string script;
    std::size_t stopAfter;  // the callback declines record N; 0: never
    p4::RunOptions options;
    std::string err;
  } cases[] = {
      {"callback stops after 5", forever, 5, {}, ""},
      {"stop token from another thread",
       sleeper,
       0,
       {.stopToken = stopSource.get_token()},
       "canceled"},
      {"time limit", sleeper, 0, {.timeLimit = std::chrono::milliseconds(200)}, "timed out"},
      {"SIGTERM ignored", "trap '' TERM; " + forever, 3, {}, ""},
      {"stderr before the stop stands",
       "echo $$ > \"$STANDIN_DIR/pid\"; echo oops >&2; sleep 0.2; cat \"$STANDIN_DIR/rec.bin\"; "
       "exec sleep 1000",
       1,
       {},
       "oops\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4 = StandIn::withScript(c.script);
    standin::writeFile(p4.file("rec.bin"), rec);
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
TEST(stream, stopsBetweenRecordsOfOneRead) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += record({{"n", std::to_string(i)}});
  StandIn p4 = StandIn::withScript(
      "echo $$ > \"$STANDIN_DIR/pid\"; cat \"$STANDIN_DIR/many.bin\"; exec sleep 1000");
  standin::writeFile(p4.file("many.bin"), many);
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
TEST(stream, callbackExceptionEndsP4) {
  StandIn p4 = StandIn::withScript(
      "echo $$ > \"$STANDIN_DIR/pid\"; while :; do cat \"$STANDIN_DIR/rec.bin\"; done");
  standin::writeFile(p4.file("rec.bin"), record({{"n", "1"}}));
  ScopedEnv path("PATH", p4.dir());
  const std::vector<int> fdsBefore = openDescriptors();
  EXPECT_THROW((void)p4::NewP4().Stream({}, [](Dict) -> bool { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(reaped(pidIn(p4, "pid")));
  EXPECT_EQ(openDescriptors(), fdsBefore);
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
TEST(stream, stopsWhileSignalsInterrupt) {
  struct Case {
    const char* name;
    std::string script;
    p4::RunOptions options;
    std::string expected;
  } cases[] = {
      {"time limit",
       "exec sleep 1000",
       {.timeLimit = std::chrono::milliseconds(100)},
       "timed out|while signals came"},
      {"SIGTERM ignored",
       "trap '' TERM; cat \"$STANDIN_DIR/rec.bin\"; while :; do sleep 0.01; done",
       {},
       "|while signals came"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4 = StandIn::withScript(c.script);
    standin::writeFile(p4.file("rec.bin"), record({{"n", "1"}}));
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
TEST(stream, stopsWithoutPidfdOrEventfd) {
  const std::string rec = record({{"n", "1"}});
  StandIn forever = StandIn::withScript("while :; do cat \"$STANDIN_DIR/rec.bin\"; done");
  standin::writeFile(forever.file("rec.bin"), rec);
  // Ends by itself, so that a stop that is missed shows as no error.
  StandIn sleeper = StandIn::withScript("exec sleep 5");
  StandIn copier = StandIn::withScript("cat");
  StandIn quitter = StandIn::withScript("exit 4");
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

// Run stopped: the records that had arrived whole, none cut by the stop,
// and the stop's error before the standard-error text.
TEST(run, stoppedKeepsCompleteRecords) {
  const std::string whole = record({{"n", "1"}});
  // Cut where a value's code is due: at the end of the output, Run would
  // return this record with the pairs before the cut.
  const std::string cut = "{" + str("n") + str("2") + str("m");
  StandIn p4 = StandIn::withScript(
      "cat \"$STANDIN_DIR/out.bin\"; echo oops >&2; touch \"$STANDIN_DIR/written\"; "
      "exec sleep 1000");
  standin::writeFile(p4.file("out.bin"), whole + cut);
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

  p4::RunResult timedOut = p4::NewP4().Run({}, {.timeLimit = std::chrono::milliseconds(300)});
  EXPECT_EQ(timedOut.results, Results{dictOf({{"n", "1"}})}) << describe(timedOut.results);
  EXPECT_TRUE(timedOut.err == p4::ErrTimeout);

  // A stop requested before the call starts nothing.
  std::remove(p4.file("written").c_str());
  p4::RunResult early = p4::NewP4().Run({}, {.stopToken = stopSource.get_token()});
  EXPECT_EQ(early.results, Results{});
  EXPECT_TRUE(early.err == p4::ErrCanceled);
  EXPECT_FALSE(standin::readFile(p4.file("written")));
}

// A process the stand-in leaves behind holding its output does not delay
// the return after a stop.
TEST(stream, backgroundHolderDoesNotDelayStop) {
  StandIn p4 = StandIn::withScript(
      "sleep 1000 & echo $! > \"$STANDIN_DIR/holder\"; echo $$ > \"$STANDIN_DIR/pid\"; "
      "cat \"$STANDIN_DIR/rec.bin\"; exit 0");
  standin::writeFile(p4.file("rec.bin"), record({{"n", "1"}}));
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

// ---------------------------------------------------------------------------
// Standard input.

TEST(input, reachesStandardInput) {
  StandIn p4 = StandIn::withScript("cat");
  ScopedEnv path("PATH", p4.dir());
  const std::string form = record({{"Change", "new"}, {"Description", "fix\n"}});
  p4::RunResult r = p4::NewP4().Run({"change", "-i"}, {.input = form});
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.results, Results{dictOf({{"Change", "new"}, {"Description", "fix\n"}})});

  // Empty input is an empty pipe, not the null device.
  p4::RunResult empty = p4::NewP4().Run({}, {.input = ""});
  EXPECT_FALSE(empty.err) << empty.err.text();
  EXPECT_EQ(empty.results, Results{});
}

TEST(input, childSeesOnlyItsThreeDescriptors) {
  StandIn p4 = StandIn::withScript("readlink /proc/$$/fd/0 | cut -c1-5 >&2");
  ScopedEnv path("PATH", p4.dir());
  p4::RunResult r = p4::NewP4().Run({}, {.input = "abc"});
  EXPECT_EQ(r.err.text(), "pipe:\n");
  EXPECT_EQ(p4.descriptors(), (std::vector<int>{0, 1, 2}));
}

// Record i of the copying tests: a distinct field and some padding.
std::string numbered(int i) {
  return record({{"n", std::to_string(i)}, {"pad", std::string(200 + i % 300, 'p')}});
}

// 64 MiB in and 64 MiB out at once through a stand-in that copies: neither
// side may wait for the other to finish.
TEST(input, copiedThroughWhileOutputDrains) {
  StandIn p4 = StandIn::withScript("cat");
  ScopedEnv path("PATH", p4.dir());
  std::string input;
  int count = 0;
  while (input.size() < (std::size_t{64} << 20)) input += numbered(count++);
  for (bool viaStream : {true, false}) {
    SCOPED_TRACE(viaStream ? "Stream" : "Run");
    int next = 0;
    bool allEqual = true;
    auto check = [&](const Dict& d) {
      p4::InputBuffer expected(numbered(next++));
      allEqual = allEqual && d == p4::Unmarshal(expected).ret.asDict();
    };
    if (viaStream) {
      p4::Error err =
          p4::NewP4().Stream({}, [&](Dict d) { return check(d), true; }, {.input = input});
      EXPECT_FALSE(err) << err.text();
    } else {
      p4::RunResult r = p4::NewP4().Run({}, {.input = input});
      EXPECT_FALSE(r.err) << r.err.text();
      ASSERT_TRUE(r.results);
      for (const Dict& d : *r.results) check(d);
    }
    EXPECT_EQ(next, count);
    EXPECT_TRUE(allEqual);
  }
}

// A `p4` that ends without reading its input: writing stops, no SIGPIPE
// reaches the caller, none is left pending, the caller's mask is as it was,
// and the input adds no error.
TEST(input, unreadInputIsNoErrorAndNoSigpipe) {
  const std::string input(8 << 20, 'x');
  struct Case {
    const char* name;
    std::string script;
    bool blockedBefore;  // the caller runs with SIGPIPE blocked
    std::string expected;
  } cases[] = {
      {"exits at once", "exit 0", false, "||unblocked"},
      {"exits at once with a status", "exit 3", false, "exit status 3||unblocked"},
      {"reads a little, then closes it", "head -c 10 >/dev/null; exec 0<&-; sleep 0.1", false,
       "||unblocked"},
      {"caller has SIGPIPE blocked", "exit 0", true, "||blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4 = StandIn::withScript(c.script);
    ScopedEnv path("PATH", p4.dir());
    std::string got = runhelp::inForkedChild([&] {
      signal(SIGPIPE, SIG_DFL);
      sigset_t pipeOnly, mask, pending;
      sigemptyset(&pipeOnly);
      sigaddset(&pipeOnly, SIGPIPE);
      if (c.blockedBefore) pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
      p4::RunResult r = p4::NewP4().Run({}, {.input = input});
      sigpending(&pending);
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      return std::string(r.err.text()) + "|" + (sigismember(&pending, SIGPIPE) ? "pending" : "") +
             "|" + (sigismember(&mask, SIGPIPE) ? "blocked" : "unblocked");
    });
    EXPECT_EQ(got, c.expected);
  }
}

// Eight threads streaming at once, each its own output and exit status.
TEST(stream, eightThreadsAtOnce) {
  constexpr int threads = 8, runsEach = 5;
  StandIn p4 = StandIn::withScript(
      "for id; do :; done; for i in 1 2 3 4 5 6 7 8 9 10; do cat \"$STANDIN_DIR/rec$id.bin\"; "
      "done; "
      "exit $id");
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

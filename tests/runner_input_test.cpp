// SPDX-License-Identifier: MIT
// P4::Run and P4::Stream end to end against stand-in `p4` executables that
// read their standard input: input fed to `p4`, and file arguments passed
// on it.
#include <depotdump/p4.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "process/input_feed.h"
#include "support/marshal_bytes.h"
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
using runnertest::Copies;
using runnertest::holds;
using runnertest::pidIn;
using standin::ScopedEnv;
using standin::StandIn;
using namespace standin::steps;

// ---------------------------------------------------------------------------
// Standard input.

TEST(Runner, inputReachesStandardInput) {
  StandIn p4({.steps = {CopyInput{}}});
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

#ifndef _WIN32  // POSIX only: descriptors and /proc
TEST(Runner, inputChildSeesOnlyItsThreeDescriptors) {
  StandIn p4({.steps = {Shell{"readlink /proc/$$/fd/0 | cut -c1-5 >&2"}}});
  ScopedEnv path("PATH", p4.dir());
  p4::RunResult r = p4::NewP4().Run({}, {.input = "abc"});
  EXPECT_EQ(r.err.text(), "pipe:\n");
  EXPECT_EQ(p4.descriptors(), (std::vector<int>{0, 1, 2}));
}
#endif

// Record i of the copying tests: a distinct field and some padding.
std::string numbered(int i) {
  return record({{"n", std::to_string(i)}, {"pad", std::string(200 + i % 300, 'p')}});
}

// 64 MiB in and 64 MiB out at once through a stand-in that copies: neither
// side may wait for the other to finish.
TEST(Runner, inputCopiedThroughWhileOutputDrains) {
  StandIn p4({.steps = {CopyInput{}}});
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

#ifndef _WIN32  // POSIX only: SIGPIPE and the signal mask
// A `p4` that ends without reading its input: writing stops, no SIGPIPE
// reaches the caller, none is left pending, the caller's mask is as it was,
// and the input adds no error.
TEST(Runner, inputUnreadIsNoErrorAndNoSigpipe) {
  const std::string input(8 << 20, 'x');
  struct Case {
    const char* name;
    std::vector<standin::Step> steps;
    bool blockedBefore;  // the caller runs with SIGPIPE blocked
    std::string expected;
  } cases[] = {
      {"exits at once", {Exit{0}}, false, "||unblocked"},
      {"exits at once with a status", {Exit{3}}, false, "exit status 3||unblocked"},
      {"reads a little, then closes it",
       {ReadInput{10}, CloseInput{}, Pause{std::chrono::milliseconds(100)}},
       false,
       "||unblocked"},
      {"caller has SIGPIPE blocked", {Exit{0}}, true, "||blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.steps = c.steps});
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
#endif

// ---------------------------------------------------------------------------
// File arguments on standard input.

// A forward range whose elements are temporaries: copies of the strings of
// `from`, each made as it is read.
struct MadeAsRead {
  struct Iterator {
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    const std::vector<std::string>* from = nullptr;
    std::size_t at = 0;
    std::string operator*() const { return (*from)[at]; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    Iterator operator++(int) { return {from, at++}; }
    bool operator==(const Iterator&) const = default;
  };
  const std::vector<std::string>* from;
  Iterator begin() const { return {from, 0}; }
  Iterator end() const { return {from, from->size()}; }
};

// File arguments are read twice: a forward range serves, a single-pass one
// does not.
static_assert(p4::FileArgumentRange<std::list<std::string>>);
static_assert(p4::FileArgumentRange<MadeAsRead>);
static_assert(!p4::FileArgumentRange<Copies>);
static_assert(!p4::FileArgumentRange<std::string>);

// "-x -" comes after the settings' options and before the command, and
// standard input holds each argument on a line: from every kind of range,
// through Run and Stream, with an argument longer than the chunks the lines
// are written in and elements that exist only while they are read.
TEST(Runner, fileArgumentsOnStandardInput) {
  StandIn p4({.steps = {CopyInput{.toFile = "stdin"}}});
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client({.user = "U", .program = "tool"});
  const std::vector<std::string> strings{"//depot/a b", "-c", "", std::string(700000, 'x'),
                                         "//depot/last"};
  std::string lines;
  for (const std::string& s : strings) lines += s + '\n';
  const std::vector<std::string_view> views(strings.begin(), strings.end());
  const std::list<std::string> linked(strings.begin(), strings.end());
  const MadeAsRead madeAsRead{&strings};
  const char* pointers[] = {"//depot/a", "//depot/b"};
  const std::vector<std::string> none;
  // An argument that ends where a chunk of lines does, its line feed
  // starting the next.
  const std::vector<std::string> fillsAChunk{"a", std::string(p4::detail::kFeedChunkBytes - 2, 'y'),
                                             "b"};
  struct Case {
    const char* name;
    p4::RunOptions options;
    std::string input;
  } cases[] = {
      {"vector<string>", {.fileArguments = strings}, lines},
      {"vector<string_view>", {.fileArguments = views}, lines},
      {"list<string>", {.fileArguments = linked}, lines},
      {"strings made as they are read", {.fileArguments = madeAsRead}, lines},
      {"const char* array", {.fileArguments = pointers}, "//depot/a\n//depot/b\n"},
      {"none", {.fileArguments = none}, ""},
      {"an argument that ends a chunk",
       {.fileArguments = fillsAChunk},
       "a\n" + fillsAChunk[1] + "\nb\n"},
  };
  const std::vector<std::string> argv{"p4", "-G", "-u", "U", "-zprog=tool", "-x", "-", "files"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p4::RunResult r = client.Run({"files"}, c.options);
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(p4.argv(), argv);
    EXPECT_EQ(standin::readFile(p4.file("stdin")), c.input);
    std::remove(p4.file("stdin").c_str());
    p4::Error err = client.Stream(
        {"files"}, [](Dict) { return true; }, c.options);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(standin::readFile(p4.file("stdin")), c.input);
  }
}

// An argument no line can carry, or standard input wanted twice: the run is
// refused before anything starts, as a malformed setting is.
TEST(Runner, fileArgumentsThatCannotBePassedStartNothing) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  const std::vector<std::string> lineFeed{"//depot/a", "//depot/b", "//depot/c\nd"};
  const std::vector<std::string> zero{"//depot/a", std::string("//depot/\0b", 10)};
  const std::vector<std::string> fine{"//depot/a"};
  struct Case {
    p4::RunOptions options;
    std::string err;
  } cases[] = {
      {{.fileArguments = lineFeed}, "options: fileArguments[2] holds a line feed"},
      {{.fileArguments = zero}, "options: fileArguments[1] holds a zero byte"},
      {{.input = "", .fileArguments = fine}, "options: fileArguments and input are both given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    p4::RunResult r = p4::NewP4().Run({"files"}, c.options);
    EXPECT_EQ(r.results, Results{}) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(r.err.kind(), p4::ErrorKind::settingRefused);
    EXPECT_FALSE(r.outcome.started);
    int calls = 0;
    p4::Error err = p4::NewP4().Stream(
        {"files"}, [&](Dict) { return ++calls, true; }, c.options);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(calls, 0);
  }
  EXPECT_FALSE(p4.ran());
}

// A million file arguments through a stand-in that answers each in batches
// of 7: every record comes, in order, in the batch it belongs to.
TEST(Runner, millionFileArgumentsInOrder) {
  constexpr std::size_t count = 1000000, batchSize = 7;
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) paths.push_back("//depot/f/" + std::to_string(i));
  std::size_t next = 0;
  std::string firstWrong;
  p4::Error err = p4::NewP4({.executable = BATCH_P4})
                      .Stream({"-b", "7", "files"},
                              [&](Dict d) {
                                if (firstWrong.empty() &&
                                    (next == count || d.findString("depotFile") != paths[next] ||
                                     d.findString("batch") != std::to_string(next / batchSize)))
                                  firstWrong = "record " + std::to_string(next);
                                return ++next, true;
                              },
                              {.fileArguments = paths});
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(next, count);
  EXPECT_EQ(firstWrong, "");
}

// File arguments end like any run: a `p4` that ends or stops reading before
// taking them all adds no error, a time limit stops one that never reads,
// and a callback that declines the first record stops the run at once. No
// descriptor is left open.
TEST(Runner, fileArgumentsUnreadOrStopped) {
  const std::vector<std::string> paths(200000, "//depot/" + std::string(90, 'p'));
  struct Case {
    const char* name;
    std::vector<standin::Step> steps;  // empty: the batch stand-in
    p4::RunOptions options;
    std::string err;
  } cases[] = {
      {"exits at once", {Exit{0}}, {}, ""},
      {"reads a little, then closes it",
       {ReadInput{10}, CloseInput{}, Pause{std::chrono::milliseconds(100)}},
       {},
       ""},
      {"never reads, time limit",
       {Pause{std::chrono::seconds(1000)}},
       {.timeLimit = std::chrono::milliseconds(200)},
       "timed out"},
      {"callback declines the first record", {}, {}, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.steps = c.steps});
    const p4::P4 client({.executable = c.steps.empty() ? BATCH_P4 : p4.executable()});
    c.options.fileArguments = paths;
    const std::vector<int> fdsBefore = openDescriptors();
    int calls = 0;
    p4::Error err = client.Stream(
        {"files"}, [&](Dict) { return ++calls, false; }, c.options);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(calls, c.steps.empty() ? 1 : 0);
    EXPECT_EQ(openDescriptors(), fdsBefore);
  }
}

// Paths that can be read once; reading them again throws at element
// `failAt`, as a range whose source fails part way would.
struct FailsOnSecondPass {
  struct Iterator {
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    const FailsOnSecondPass* range = nullptr;
    std::size_t at = 0;
    std::string operator*() const {
      if (range->passes > 1 && at == range->failAt) throw std::runtime_error("source failed");
      return "//depot/" + std::string(100, 'p');
    }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    Iterator operator++(int) { return {range, at++}; }
    bool operator==(const Iterator&) const = default;
  };
  std::size_t size;
  std::size_t failAt;
  mutable int passes = 0;
  Iterator begin() const { return ++passes, Iterator{this, 0}; }
  Iterator end() const { return {this, size}; }
};

// An exception from the range while its lines are written ends `p4` as a
// stop does and comes out of the call.
TEST(Runner, fileArgumentsExceptionEndsP4) {
  StandIn p4({.steps = {RecordPid{}, ReadInput{}}});
  ScopedEnv path("PATH", p4.dir());
  // Far past the first chunk, so that `p4` runs when it comes.
  const FailsOnSecondPass paths{100000, 50000};
  const std::vector<int> fdsBefore = openDescriptors();
  EXPECT_THROW((void)p4::NewP4().Run({"files"}, {.fileArguments = paths}), std::runtime_error);
  EXPECT_EQ(paths.passes, 2);
  EXPECT_TRUE(reaped(pidIn(p4, "pid")));
  EXPECT_EQ(openDescriptors(), fdsBefore);
}

}  // namespace

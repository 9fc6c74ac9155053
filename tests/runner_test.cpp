// SPDX-License-Identifier: MIT
// P4::Run and P4::Stream end to end against stand-in `p4` executables: the
// command line, the client's environment, directory and executable, the
// outcome and its precedence, large outputs, lingering writers, threads;
// records streamed one by one, runs stopped early, and runs fed on standard
// input.
#include "run/runner.h"

#include <depotdump/p4.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "process/input_feed.h"
#include "support/decode_records.h"
#include "support/marshal_bytes.h"
#include "support/random_stream.h"
#include "support/run_helpers.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::Results;
using runhelp::describe;
using runhelp::openDescriptors;
using runhelp::reaped;
using standin::Behaviour;
using standin::ScopedEnv;
using standin::StandIn;
using standin::TempDir;

TEST(Runner, commandLine) {
  struct Case {
    const char* name;
    p4::Settings settings;
    std::vector<std::string> args;
    std::vector<std::string> argv;
  } cases[] = {
      {"nothing set, no arguments", {}, {}, {"p4", "-G"}},
      {"all set",
       {.port = "P", .user = "U", .client = "C"},
       {"A1", "A2", "A3"},
       {"p4", "-G", "-p", "P", "-u", "U", "-c", "C", "A1", "A2", "A3"}},
      {"only client", {.client = "C"}, {"A1"}, {"p4", "-G", "-c", "C", "A1"}},
      {"only port and user",
       {.port = "ssl:perforce:1666", .user = "ana"},
       {},
       {"p4", "-G", "-p", "ssl:perforce:1666", "-u", "ana"}},
      {"only host", {.host = "build-7"}, {"A1"}, {"p4", "-G", "-H", "build-7", "A1"}},
      {"only charset", {.charset = "utf8"}, {}, {"p4", "-G", "-C", "utf8"}},
      {"only program", {.program = "nightly"}, {}, {"p4", "-G", "-zprog=nightly"}},
      {"only program version", {.programVersion = "2.1"}, {}, {"p4", "-G", "-zversion=2.1"}},
      {"every option, in order",
       {.port = "P",
        .user = "U",
        .client = "C",
        .host = "H",
        .charset = "utf8",
        .program = "tool",
        .programVersion = "1.0"},
       {"info"},
       {"p4", "-G", "-p", "P", "-u", "U", "-c", "C", "-H", "H", "-C", "utf8", "-zprog=tool",
        "-zversion=1.0", "info"}},
      {"settings of the environment add no option",
       {.password = "pw",
        .ticketFile = "/t",
        .trustFile = "/u",
        .environment = {.set = {"P4CHARSET=utf8"}, .unset = {"P4CONFIG"}},
        .isolated = true},
       {"info"},
       {"p4", "-G", "info"}},
      {"retries, zero among them", {.retries = 0}, {"sync"}, {"p4", "-G", "-r", "0", "sync"}},
      {"configurables in their order, after every other option",
       {.user = "U",
        .retries = 3,
        .configurables = {{"net.maxwait", "60"}, {"net_x.2", ""}, {"a", "b=c d"}}},
       {"sync"},
       {"p4", "-G", "-u", "U", "-r", "3", "-v", "net.maxwait=60", "-v", "net_x.2=", "-v", "a=b=c d",
        "sync"}},
      {"values and arguments pass as single elements",
       {.port = "-x y", .user = " ", .client = "a\"b'c"},
       {"with blank", "-leading", "", "-G", "ünïcode\n"},
       {"p4", "-G", "-p", "-x y", "-u", " ", "-c", "a\"b'c", "with blank", "-leading", "", "-G",
        "ünïcode\n"}},
  };
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options(c.argv.begin() + 1,
                                     c.argv.end() - static_cast<std::ptrdiff_t>(c.args.size()));
    EXPECT_EQ(p4::detail::getOptions(c.settings), options);

    p4::P4 client = p4::NewP4(c.settings);
    EXPECT_EQ(client.port(), c.settings.port);
    std::vector<std::string> args = c.args;
    p4::RunResult r = client.Run(args);
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(p4.argv(), c.argv);
    EXPECT_EQ(args, c.args) << "the caller's arguments are not changed";
  }
  // The initializer-list form builds the same command line.
  p4::RunResult r = p4::NewP4({.user = "U"}).Run({"fstat", "//depot/a b"});
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "-u", "U", "fstat", "//depot/a b"}));
}

TEST(Runner, newP4HasNoSettings) {
  p4::P4 client = p4::NewP4();
  EXPECT_EQ(client.port(), "");
  EXPECT_EQ(client.user(), "");
  EXPECT_EQ(client.client(), "");
}

// Made directly, a P4 runs the command line NewP4's would.
TEST(Runner, directConstruction) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  p4::P4 plain;
  EXPECT_FALSE(plain.Run({"info"}).err);
  EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "info"}));

  const p4::Settings settings{.port = "P", .client = "C"};
  p4::P4 fromSettings(settings);
  p4::P4 fromDesignated({.port = "P", .client = "C"});
  const std::vector<std::string> expected{"p4", "-G", "-p", "P", "-c", "C", "info"};
  for (const p4::P4* client : {&fromSettings, &fromDesignated}) {
    EXPECT_FALSE(client->Run({"info"}).err);
    EXPECT_EQ(p4.argv(), expected);
  }
  static_assert(!std::is_convertible_v<p4::Settings, p4::P4>,
                "the settings constructor is explicit");
}

// RunResult binds to two names, the records and the error, however it is
// bound, and stays an aggregate.
static_assert(std::tuple_size_v<p4::RunResult> == 2);
static_assert(std::is_same_v<std::tuple_element_t<0, p4::RunResult>, std::optional<Results>>);
static_assert(std::is_same_v<std::tuple_element_t<1, const p4::RunResult>, const p4::Error>);
static_assert(std::is_aggregate_v<p4::RunResult>);

TEST(Runner, resultBindsToRecordsAndError) {
  StandIn p4({.stdoutBytes = record({{"n", "1"}}), .exitStatus = 1});
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client;
  auto [records, err] = client.Run({"files"});
  static_assert(std::is_same_v<decltype(records), std::optional<Results>>);
  static_assert(std::is_same_v<decltype(err), p4::Error>);
  EXPECT_EQ(records, Results{dictOf({{"n", "1"}})});
  EXPECT_EQ(err.text(), "exit status 1");
  const auto [constRecords, constErr] = client.Run({"files"});
  EXPECT_EQ(constRecords, records);
  EXPECT_EQ(constErr.text(), "exit status 1");

  // Bound to a held result, the names are its members.
  p4::RunResult run = client.Run({"files"});
  auto& [heldRecords, heldErr] = run;
  const auto& [viewedRecords, viewedErr] = run;
  EXPECT_EQ(&heldRecords, &run.results);
  EXPECT_EQ(&viewedErr, &run.err);
  heldRecords.reset();
  EXPECT_FALSE(viewedRecords);
  EXPECT_EQ(run.outcome.exitCode, 1) << "the outcome stays beside them";
}

static_assert(p4::ArgumentRange<std::vector<std::string_view>>);
static_assert(p4::ArgumentRange<const char* const (&)[2]>);
// Neither a single string (a range of chars) nor numbers are arguments.
static_assert(!p4::ArgumentRange<std::string>);
static_assert(!p4::ArgumentRange<std::vector<int>>);

// A single-pass range whose elements are temporaries: copies of the strings
// of `from`, each made as it is read.
struct Copies {
  struct Iterator {
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    const std::vector<std::string>* from;
    std::size_t at;
    std::string operator*() const { return (*from)[at]; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    void operator++(int) { ++at; }
    bool operator==(const Iterator&) const = default;
  };
  const std::vector<std::string>* from;
  Iterator begin() const { return {from, 0}; }
  Iterator end() const { return {from, from->size()}; }
};
static_assert(p4::ArgumentRange<Copies>);

// Every range of arguments gives the command line of the initializer-list form,
// through Run and through Stream.
TEST(Runner, argumentRanges) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client({.user = "U"});
  ASSERT_FALSE(client.Run({"fstat", "//depot/a b", ""}).err);
  const std::vector<std::string> expected = p4.argv();
  ASSERT_EQ(expected,
            (std::vector<std::string>{"p4", "-G", "-u", "U", "fstat", "//depot/a b", ""}));

  const std::string file = "//depot/a b";
  std::vector<std::string_view> views{"fstat", file, ""};
  const char* pointers[] = {"fstat", "//depot/a b", ""};
  const std::vector<std::string> strings{"fstat", "//depot/a b", ""};
  const std::array<std::string_view, 3> array{"fstat", "//depot/a b", ""};
  struct Case {
    const char* name;
    std::function<p4::RunResult()> run;
    std::function<p4::Error(const p4::RecordCallback&)> stream;
  } cases[] = {
      {"vector<string_view>", [&] { return client.Run(views); },
       [&](auto& onRecord) { return client.Stream(views, onRecord); }},
      {"const char* array", [&] { return client.Run(pointers, {}); },
       [&](auto& onRecord) { return client.Stream(pointers, onRecord, {}); }},
      {"vector<string>", [&] { return client.Run(strings); },
       [&](auto& onRecord) { return client.Stream(strings, onRecord); }},
      {"span<const string>", [&] { return client.Run(std::span<const std::string>(strings)); },
       [&](auto& onRecord) {
         return client.Stream(std::span<const std::string>(strings), onRecord);
       }},
      {"array<string_view, 3>", [&] { return client.Run(array); },
       [&](auto& onRecord) { return client.Stream(array, onRecord); }},
      {"a range of temporary strings", [&] { return client.Run(Copies{&strings}); },
       [&](auto& onRecord) { return client.Stream(Copies{&strings}, onRecord); }},
  };
  const p4::RecordCallback keepGoing = [](p4::Dict) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p4::RunResult r = c.run();
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(p4.argv(), expected);
    p4::Error err = c.stream(keepGoing);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(p4.argv(), expected);
  }
}

TEST(Runner, outcomes) {
  const std::string first = record({{"code", "stat"}, {"depotFile", "//depot/a"}});
  const std::string second = record({{"code", "stat"}, {"depotFile", "//depot/b"}});
  const Dict firstDict = dictOf({{"code", "stat"}, {"depotFile", "//depot/a"}});
  const Dict secondDict = dictOf({{"code", "stat"}, {"depotFile", "//depot/b"}});
  const std::string stderrBytes = std::string("warn: a\0b\xff\n", 11);

  struct Case {
    const char* name;
    Behaviour behaviour;
    std::optional<Results> results;
    std::string err;
    p4::Error identity{};  // when set, err must be this very value
  } cases[] = {
      {"stderr wins over records",
       {.stdoutBytes = first, .stderrBytes = "one warning\n"},
       std::nullopt,
       "one warning\n"},
      {"stderr is every byte, also with a status",
       {.stdoutBytes = first, .stderrBytes = stderrBytes, .exitStatus = 1},
       std::nullopt,
       stderrBytes},
      {"stderr wins over a signal", {.stderrBytes = "x", .killSignal = SIGKILL}, std::nullopt, "x"},
      {"stderr wins over a decode error",
       {.stdoutBytes = "x", .stderrBytes = "y"},
       std::nullopt,
       "y"},
      {"nothing printed", {}, Results{}, ""},
      {"all records", {.stdoutBytes = first + second}, Results{firstDict, secondDict}, ""},
      {"exit status with records",
       {.stdoutBytes = first + second, .exitStatus = 1},
       Results{firstDict, secondDict},
       "exit status 1"},
      {"signal with records",
       {.stdoutBytes = first, .killSignal = SIGKILL},
       Results{firstDict},
       "signal: killed"},
      {"unknown code after a record",
       {.stdoutBytes = first + "x"},
       Results{firstDict},
       "unknown code",
       p4::ErrUnknownCode},
      {"exit status wins over a decode error",
       {.stdoutBytes = first + "x", .exitStatus = 2},
       Results{firstDict},
       "exit status 2"},
      {"N ends the records", {.stdoutBytes = first + "N" + second}, Results{firstDict}, ""},
      {"zero byte ends the records",
       {.stdoutBytes = first + std::string(1, '\0') + second},
       Results{firstDict},
       ""},
      {"cut inside a length field",
       {.stdoutBytes = first + "{s" + std::string("\x04\x00", 2)},
       Results{firstDict},
       "unexpected EOF",
       p4::UnexpectedEnd},
      {"cut before a length field", {.stdoutBytes = first + "{s"}, Results{firstDict}, ""},
      {"cut before a length field, with a status",
       {.stdoutBytes = first + "{s", .exitStatus = 5},
       Results{firstDict},
       "exit status 5"},
      {"cut where a value's code is due",
       {.stdoutBytes = first + "{" + str("code") + str("stat") + str("depotFile")},
       Results{firstDict, dictOf({{"code", "stat"}})},
       ""},
      {"cut inside a string",
       {.stdoutBytes = first + "{" + str("code").substr(0, 7)},
       Results{firstDict},
       "invalid data",
       p4::ErrParse},
      {"int at top level",
       {.stdoutBytes = first + i32(5) + second},
       Results{firstDict},
       "invalid data",
       p4::ErrParse},
      {"string at top level",
       {.stdoutBytes = str("x") + first},
       Results{},
       "invalid data",
       p4::ErrParse},
      {"list at top level",
       {.stdoutBytes = first + "[" + le32(0)},
       Results{firstDict},
       "invalid data",
       p4::ErrParse},
      {"non-Dict value with a status",
       {.stdoutBytes = first + i32(5), .exitStatus = 3},
       Results{firstDict},
       "exit status 3"},
      {"records with other value kinds",
       {.stdoutBytes = dict({str("n"), i32(7)})},
       Results{[] {
         Dict d;
         d.insert(p4::Value("n"), p4::Value(std::int32_t{7}));
         return d;
       }()},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4(c.behaviour);
    ScopedEnv path("PATH", p4.dir());
    p4::RunResult r = p4::NewP4().Run({"fstat", "//depot/..."});
    EXPECT_EQ(r.results, c.results) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
    if (c.identity) {
      EXPECT_TRUE(r.err == c.identity);
    }
  }
}

// A message record as `p4` writes it: code "error", the text, a severity and
// the generic code.
std::string message(std::string_view text, std::int32_t severity) {
  return dict({str("code"), str("error"), str("data"), str(text), str("severity"), i32(severity),
               str("generic"), i32(17)});
}

// What one way of ending gives: the error's kind and text, the outcome's
// facts, the records (of Run, or passed by Stream), and the answer of
// failed().
struct Ending {
  p4::ErrorKind kind = p4::ErrorKind::none;
  std::string text{};
  bool started = true;
  std::optional<int> exitCode{};
  std::optional<int> signal{};
  std::size_t records = 0;
  bool failed = false;
  bool outputCut = false;
  bool lastRecordCut = false;
  p4::Error outputError{};  // by identity
};

void expectEnding(const p4::Error& err, const p4::Outcome& outcome, std::size_t records,
                  const Ending& expected) {
  EXPECT_EQ(static_cast<int>(err.kind()), static_cast<int>(expected.kind));
  EXPECT_EQ(err.text(), expected.text);
  EXPECT_EQ(outcome.started, expected.started);
  EXPECT_EQ(outcome.exitCode, expected.exitCode);
  EXPECT_EQ(outcome.signal, expected.signal);
  EXPECT_EQ(records, expected.records);
  EXPECT_EQ(outcome.failed(err), expected.failed);
  EXPECT_EQ(outcome.outputCut, expected.outputCut);
  EXPECT_EQ(outcome.lastRecordCut, expected.lastRecordCut);
  EXPECT_TRUE(outcome.outputError == expected.outputError) << outcome.outputError.text();
}

// Every way a run can end, through Run and through Stream: the kind, whether
// `p4` started and how it ended, and the failed-apart-from-warnings answer
// hold beside the error texts the runs gave before.
TEST(Runner, everyWayARunEnds) {
  const std::string first = record({{"code", "stat"}, {"depotFile", "//depot/a"}});
  const std::string second = record({{"code", "stat"}, {"depotFile", "//depot/b"}});
  const std::string warning = message("//depot/nope - no such file(s).\n", 2);
  const std::string failure = message("Change 99 unknown.\n", 3);
  // Cut where the value of depotFile is due: decoded as {code: stat}.
  const std::string cutRecord = "{" + str("code") + str("stat") + str("depotFile");
  // Writes a record, then waits to be stopped.
  const std::string waits = "touch \"$STANDIN_DIR/written\"; exec sleep 1000";
  TempDir base;
  standin::writeFile(base.file("plain"), "#!/bin/sh\n", 0644);
  enum class Stop { none, cancel, cancelBefore, timeLimit, callback };
  using Kind = p4::ErrorKind;
  struct Case {
    const char* name;
    Behaviour behaviour;
    Ending ending;
    p4::Settings settings{};
    Stop stop = Stop::none;
  } cases[] = {
      {"a setting with a zero byte",
       {},
       {.kind = Kind::settingRefused,
        .text = "settings: host holds a zero byte",
        .started = false,
        .failed = true},
       {.host = std::string("a\0b", 3)}},
      {"executable not found",
       {},
       {.kind = Kind::notStarted,
        .text = "exec: \"no-such-p4\": executable file not found in $PATH",
        .started = false,
        .failed = true},
       {.executable = "no-such-p4"}},
      {"executable not executable",
       {},
       {.kind = Kind::notStarted,
        .text = "fork/exec " + base.file("plain") + ": permission denied",
        .started = false,
        .failed = true},
       {.executable = base.file("plain")}},
      {"a working directory that cannot be entered",
       {},
       {.kind = Kind::notStarted,
        .text = "chdir " + base.file("missing") + ": no such file or directory",
        .started = false,
        .failed = true},
       {.workingDirectory = base.file("missing")}},
      {"exit 0 with records", {.stdoutBytes = first + second}, {.exitCode = 0, .records = 2}},
      {"exit 1 with a Warning record",
       {.stdoutBytes = first + warning, .exitStatus = 1},
       {.kind = Kind::exitStatus, .text = "exit status 1", .exitCode = 1, .records = 2}},
      {"exit 1 with a Failed record",
       {.stdoutBytes = warning + failure, .exitStatus = 1},
       {.kind = Kind::exitStatus,
        .text = "exit status 1",
        .exitCode = 1,
        .records = 2,
        .failed = true}},
      {"exit 1 without a message record",
       {.stdoutBytes = first, .exitStatus = 1},
       {.kind = Kind::exitStatus,
        .text = "exit status 1",
        .exitCode = 1,
        .records = 1,
        .failed = true}},
      {"exit 0 with a Failed record",
       {.stdoutBytes = first + failure},
       {.exitCode = 0, .records = 2, .failed = true}},
      {"standard error text with exit 0",
       {.stdoutBytes = first, .stderrBytes = "oops\n"},
       {.kind = Kind::standardError,
        .text = "oops\n",
        .exitCode = 0,
        .records = 1,
        .failed = true}},
      {"standard error text with exit 1",
       {.stdoutBytes = warning, .stderrBytes = "oops\n", .exitStatus = 1},
       {.kind = Kind::standardError,
        .text = "oops\n",
        .exitCode = 1,
        .records = 1,
        .failed = true}},
      {"killed by a signal",
       {.stdoutBytes = first, .killSignal = SIGKILL},
       {.kind = Kind::signal,
        .text = "signal: killed",
        .signal = SIGKILL,
        .records = 1,
        .failed = true}},
      {"cut inside a record at exit 0",
       {.stdoutBytes = first + cutRecord},
       {.exitCode = 0, .records = 2, .failed = true, .outputCut = true, .lastRecordCut = true}},
      {"cut inside a number at exit 0: the record is dropped",
       {.stdoutBytes = first + "{s"},
       {.exitCode = 0, .records = 1, .failed = true, .outputCut = true}},
      {"cut inside a length at exit 0",
       {.stdoutBytes = first + "{s" + std::string("\x04\x00", 2)},
       {.kind = Kind::decode,
        .text = "unexpected EOF",
        .exitCode = 0,
        .records = 1,
        .failed = true,
        .outputCut = true,
        .outputError = p4::UnexpectedEnd}},
      {"cut inside a record after a kill",
       {.stdoutBytes = first + second + cutRecord, .killSignal = SIGKILL},
       {.kind = Kind::signal,
        .text = "signal: killed",
        .signal = SIGKILL,
        .records = 3,
        .failed = true,
        .outputCut = true,
        .lastRecordCut = true}},
      {"an unknown code",
       {.stdoutBytes = first + "x"},
       {.kind = Kind::decode,
        .text = "unknown code",
        .exitCode = 0,
        .records = 1,
        .failed = true,
        .outputError = p4::ErrUnknownCode}},
      {"an unknown code behind exit 1 with a Warning record",
       {.stdoutBytes = warning + "x", .exitStatus = 1},
       {.kind = Kind::exitStatus,
        .text = "exit status 1",
        .exitCode = 1,
        .records = 1,
        .failed = true,
        .outputError = p4::ErrUnknownCode}},
      {"canceled",
       {.stdoutBytes = first, .script = waits},
       {.kind = Kind::canceled,
        .text = "canceled",
        .signal = SIGTERM,
        .records = 1,
        .failed = true},
       {},
       Stop::cancel},
      {"canceled before the call",
       {.stdoutBytes = first},
       {.kind = Kind::canceled, .text = "canceled", .started = false, .failed = true},
       {},
       Stop::cancelBefore},
      {"timed out",
       {.stdoutBytes = first, .script = waits},
       {.kind = Kind::timedOut,
        .text = "timed out",
        .signal = SIGTERM,
        .records = 1,
        .failed = true},
       {},
       Stop::timeLimit},
      {"stopped by the callback",
       {.stdoutBytes = first + second, .script = waits},
       {.signal = SIGTERM, .records = 1},
       {},
       Stop::callback},
  };
  for (const Case& c : cases) {
    StandIn p4(c.behaviour);
    ScopedEnv path("PATH", p4.dir());
    const p4::P4 client(c.settings);
    for (bool viaStream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (viaStream ? ", Stream" : ", Run"));
      if (c.stop == Stop::callback && !viaStream) continue;
      std::remove(p4.file("written").c_str());
      std::stop_source stop;
      p4::RunOptions options;
      if (c.stop == Stop::cancel || c.stop == Stop::cancelBefore)
        options.stopToken = stop.get_token();
      // Long enough for the stand-in to start and write its record on a
      // loaded machine, under a sanitizer.
      if (c.stop == Stop::timeLimit) options.timeLimit = std::chrono::seconds(1);
      if (c.stop == Stop::cancelBefore) stop.request_stop();
      // Stream passes no record once the stop is seen: the canceller waits
      // until the record has been passed, as well as written.
      std::atomic<std::size_t> passed = 0;
      std::thread canceller([&] {
        if (c.stop != Stop::cancel) return;
        while (!standin::readFile(p4.file("written")) || (viaStream && passed == 0))
          std::this_thread::yield();
        stop.request_stop();
      });
      if (viaStream) {
        p4::Outcome outcome;
        p4::Error err = client.Stream(
            {"files"}, [&](Dict) { return ++passed, c.stop != Stop::callback; }, options, outcome);
        canceller.join();
        expectEnding(err, outcome, passed, c.ending);
      } else {
        p4::RunResult r = client.Run({"files"}, options);
        canceller.join();
        // Run drops the records when standard error holds text.
        const bool dropped = c.ending.kind == p4::ErrorKind::standardError;
        EXPECT_EQ(r.results.has_value(), !dropped);
        Ending expected = c.ending;
        if (dropped) expected.records = 0;
        expectEnding(r.err, r.outcome, r.results ? r.results->size() : 0, expected);
        EXPECT_EQ(r.failed(), c.ending.failed);
      }
    }
  }
}

// Where a cut in the middle of a record falls decides what comes of it, as
// the comment of Outcome::outputCut says: the record so far when a code is
// due, the record dropped when a field is due or cut, with a decode error
// for a field of which some bytes came, for a string's bytes and for a
// float.
TEST(Runner, whereTheOutputIsCutDecidesTheLastRecord) {
  const std::string first = record({{"code", "stat"}});
  const std::string open = "{" + str("code") + str("stat");  // a record under way
  struct Case {
    const char* name;
    std::string cut;
    std::optional<Dict> last;  // the cut record as the last one; none: dropped
    p4::Error err;             // by identity
  } cases[] = {
      {"where a key's code is due", open, dictOf({{"code", "stat"}}), {}},
      {"where a value's code is due", open + str("depotFile"), dictOf({{"code", "stat"}}), {}},
      {"where a List element's code is due",
       open + str("l") + "[" + le32(3) + str("x"),
       [] {
         Dict d = dictOf({{"code", "stat"}});
         d.insert("l", p4::List{"x"});
         return d;
       }(),
       {}},
      {"where a key's length is due", open + "s", std::nullopt, {}},
      {"where an int32 is due", open + str("n") + "i", std::nullopt, {}},
      {"where a List's count is due", open + str("l") + "[", std::nullopt, {}},
      {"inside an int32", open + str("n") + "i" + std::string("\x01\x00", 2), std::nullopt,
       p4::UnexpectedEnd},
      {"inside a string's length", open + str("n") + "s" + std::string("\x04", 1), std::nullopt,
       p4::UnexpectedEnd},
      {"inside a List's count", open + str("l") + "[" + std::string("\x03\x00\x00", 3),
       std::nullopt, p4::UnexpectedEnd},
      {"right after a string's length", open + str("n") + "s" + le32(4), std::nullopt,
       p4::ErrParse},
      {"inside a string's bytes", open + str("n") + "s" + le32(4) + "ab", std::nullopt,
       p4::ErrParse},
      {"right after a float's code", open + str("f") + "g", std::nullopt, p4::ErrParse},
      {"inside a float", open + str("f") + "g" + std::string("\0\0\0", 3), std::nullopt,
       p4::ErrParse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.stdoutBytes = first + c.cut});
    ScopedEnv path("PATH", p4.dir());
    p4::RunResult r = p4::NewP4().Run({"files"});
    Results expected{dictOf({{"code", "stat"}})};
    if (c.last) expected.push_back(*c.last);
    EXPECT_EQ(r.results, expected) << describe(r.results);
    EXPECT_TRUE(r.err == c.err) << r.err;
    EXPECT_TRUE(r.outcome.outputError == c.err) << r.outcome.outputError;
    EXPECT_TRUE(r.outcome.outputCut);
    EXPECT_EQ(r.outcome.lastRecordCut, c.last.has_value());
  }
}

// The reason of each way of ending, and both answers of failed, the same
// through Run, Stream, Print and the form helpers.
TEST(Runner, reasonOfEachEnding) {
  const std::string data = record({{"code", "stat"}, {"depotFile", "//depot/a"}});
  const std::string warning = message("//depot/nope - no such file(s).\n", 2);
  const std::string failure = message("Change 99 unknown.\n", 3);
  const std::string info =
      dict({str("code"), str("info"), str("data"), str("Checked."), str("severity"), i32(1)});
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string reason;
    bool failed;
    bool failedOnWarnings;
  } cases[] = {
      {"standard error text",
       {.stdoutBytes = data + failure, .stderrBytes = "oops\n", .exitStatus = 1},
       "oops\n",
       true,
       true},
      {"the first record of the gravest severity",
       {.stdoutBytes = data + warning + failure + message("second\n", 3), .exitStatus = 1},
       "Change 99 unknown.\n",
       true,
       true},
      {"a failed record beside a signal",
       {.stdoutBytes = data + failure, .killSignal = SIGKILL},
       "Change 99 unknown.\n",
       true,
       true},
      {"warnings alone",
       {.stdoutBytes = data + warning, .exitStatus = 1},
       "//depot/nope - no such file(s).\n",
       false,
       true},
      {"a warning at exit status 0",
       {.stdoutBytes = data + warning},
       "//depot/nope - no such file(s).\n",
       false,
       true},
      {"a signal", {.stdoutBytes = data, .killSignal = SIGKILL}, "signal: killed", true, true},
      {"a signal after a warning",
       {.stdoutBytes = data + warning, .killSignal = SIGKILL},
       "signal: killed",
       true,
       true},
      {"an exit status without a message",
       {.stdoutBytes = data, .exitStatus = 2},
       "exit status 2",
       true,
       true},
      {"a decode error", {.stdoutBytes = data + i32(5)}, "invalid data", true, true},
      {"success", {.stdoutBytes = data}, "", false, false},
      {"success with an info message", {.stdoutBytes = data + info}, "", false, false},
  };
  const Dict form = dictOf({{"Label", "rel"}});
  for (const Case& c : cases) {
    StandIn p4(c.behaviour);
    const p4::P4 client({.executable = p4.executable()});
    auto expect = [&](const char* via, std::string_view reason, bool failed,
                      bool failedOnWarnings) {
      SCOPED_TRACE(std::string(c.name) + ", " + via);
      EXPECT_EQ(reason, c.reason);
      EXPECT_EQ(failed, c.failed);
      EXPECT_EQ(failedOnWarnings, c.failedOnWarnings);
    };
    const p4::RunResult run = client.Run({"files"});
    expect("Run", run.reason(), run.failed(), run.failed(p4::FailOn::warnings));
    p4::Outcome outcome;
    const p4::Error err = client.Stream(
        {"files"}, [](Dict) { return true; }, {}, outcome);
    expect("Stream", outcome.reason(err), outcome.failed(err),
           outcome.failed(err, p4::FailOn::warnings));
    const p4::PrintResult printed = client.Print(
        {"//depot/a"}, [](Dict) { return true; }, [](std::string_view) { return true; });
    expect("Print", printed.reason(), printed.failed(), printed.failed(p4::FailOn::warnings));
    const p4::FormResult fetched = client.FetchForm("label", "rel");
    expect("FetchForm", fetched.reason(), fetched.failed(), fetched.failed(p4::FailOn::warnings));
    const p4::RunResult saved = client.SaveForm("label", form);
    expect("SaveForm", saved.reason(), saved.failed(), saved.failed(p4::FailOn::warnings));
    const p4::RunResult deleted = client.DeleteForm("label", "rel");
    expect("DeleteForm", deleted.reason(), deleted.failed(), deleted.failed(p4::FailOn::warnings));
  }
  // A fetch without a form, a refusal and a stop give their error's text.
  StandIn quiet({.stdoutBytes = info});
  const p4::P4 client({.executable = quiet.executable()});
  EXPECT_EQ(client.FetchForm("label", "rel").reason(), "no form in the output");
  EXPECT_EQ(client.DeleteForm("label", "").reason(), "forms: name is empty");
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(client.Run({"files"}, {.stopToken = stopped.get_token()}).reason(), "canceled");
}

// Without a wait for `p4` (the system reaps it) its end is unknown: it
// started, but neither an exit code nor a signal is known, and the run
// failed.
TEST(Runner, waitFailureLeavesTheEndUnknown) {
  StandIn p4({.stdoutBytes = record({{"n", "1"}})});
  std::string got = runhelp::inForkedChild([&] {
    setenv("PATH", p4.dir().c_str(), 1);
    signal(SIGCHLD, SIG_IGN);
    p4::RunResult r = p4::NewP4().Run({});
    const p4::Outcome& o = r.outcome;
    return std::string(r.err.text()) + "|" + describe(r.results) +
           (r.err.kind() == p4::ErrorKind::waitFailed ? "|WaitFailed" : "|other kind") +
           (o.started ? "|started" : "|not started") + (o.exitCode ? "|exit code" : "") +
           (o.signal ? "|signal" : "") + (r.failed() ? "|failed" : "|succeeded");
  });
  EXPECT_EQ(got, "wait: no child processes|1 records|WaitFailed|started|failed");
}

TEST(Runner, startFailuresGiveEmptyResults) {
  StandIn p4;
  standin::TempDir empty;
  standin::writeFile(empty.file("p4"), "not a program", 0755);
  const std::string notFound = "exec: \"p4\": executable file not found in $PATH";
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"not found", "/nonexistent", {}, notFound},
      {"PATH unset", std::nullopt, {}, notFound},
      {"PATH empty", "", {}, notFound},
      {"zero byte in an argument",
       p4.dir(),
       {"ok", std::string("a\0b", 3)},
       "fork/exec " + p4.executable() + ": invalid argument"},
      {"exec format error",
       empty.path(),
       {},
       "fork/exec " + empty.file("p4") + ": exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path);
    p4::RunResult r = p4::NewP4().Run(c.args);
    EXPECT_EQ(r.results, Results{}) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
  }
  EXPECT_FALSE(p4.ran());
}

bool holds(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Whether any item contains `text`.
bool mentions(const std::vector<std::string>& items, std::string_view text) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item.find(text) != std::string::npos; });
}

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The password reaches `p4` in its environment alone: neither on the command
// line the system shows every local user nor in any error the library gives.
TEST(Runner, passwordOnlyInEnvironment) {
  const std::string secret = "s3cret-Ticket";
  StandIn p4({.exitStatus = 1});
  ScopedEnv path("PATH", p4.dir());
  ScopedEnv callers("P4PASSWD", std::nullopt);
  p4::RunResult r =
      p4::NewP4({.user = "ana", .password = secret, .environment = {.set = {"P4PASSWD=older"}}})
          .Run({"info"});
  EXPECT_EQ(r.err.text(), "exit status 1");
  EXPECT_TRUE(holds(p4.procEnvironment(), "P4PASSWD=" + secret));
  EXPECT_FALSE(mentions(p4.procEnvironment(), "older"));
  ASSERT_TRUE(holds(p4.procCommandLine(), "ana"));
  EXPECT_FALSE(mentions(p4.procCommandLine(), secret));
  EXPECT_EQ(std::getenv("P4PASSWD"), nullptr);

  const p4::Settings failing[] = {
      {.password = secret, .workingDirectory = "/nonexistent/dir"},
      {.password = secret, .executable = "no-such-p4"},
      {.host = std::string("a\0b", 3), .password = secret},
      {.password = secret + std::string(1, '\0') + secret},
      {.password = secret, .environment = {.set = {"P4PASSWD" + secret}}},
  };
  for (const p4::Settings& settings : failing) {
    p4::RunResult failed = p4::NewP4(settings).Run({"info"});
    EXPECT_TRUE(failed.err);
    EXPECT_EQ(failed.err.text().find(secret), std::string::npos) << failed.err.text();
  }
}

TEST(Runner, environmentOfTheChild) {
  StandIn p4;
  TempDir work;
  ScopedEnv path("PATH", p4.dir());
  ScopedEnv keep("DEPOTDUMP_KEEP", "kept"), drop("DEPOTDUMP_DROP", "dropped");
  ScopedEnv charset("P4CHARSET", "none"), tickets("P4TICKETS", std::nullopt);
  const p4::Settings settings{
      .environment = {.set = {"P4TICKETS=" + work.file("tickets"), "P4CHARSET=utf8"},
                      .unset = {"DEPOTDUMP_DROP", "P4CONFIG"}}};
  p4::RunResult r = p4::NewP4(settings).Run({"info"});
  EXPECT_FALSE(r.err) << r.err.text();

  std::vector<std::string> env = p4.environment();
  EXPECT_TRUE(holds(env, "P4TICKETS=" + work.file("tickets")));
  EXPECT_TRUE(holds(env, "P4CHARSET=utf8"));
  EXPECT_FALSE(holds(env, "P4CHARSET=none"));
  EXPECT_TRUE(holds(env, "DEPOTDUMP_KEEP=kept"));
  EXPECT_FALSE(mentions(env, "DEPOTDUMP_DROP"));
  EXPECT_EQ(p4.procEnvironment(), env);
  EXPECT_STREQ(std::getenv("DEPOTDUMP_DROP"), "dropped");
  EXPECT_STREQ(std::getenv("P4CHARSET"), "none");
  EXPECT_EQ(std::getenv("P4TICKETS"), nullptr);
}

// The ticket and trust files reach `p4` through its environment alone, and
// an isolated run keeps it from P4CONFIG and P4ENVIRO files, unless the
// caller's own changes say otherwise.
TEST(Runner, ticketTrustAndIsolationInTheChildEnvironment) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  ScopedEnv config("P4CONFIG", ".p4config"), enviro("P4ENVIRO", "/home/ana/.p4enviro");
  ScopedEnv tickets("P4TICKETS", "/home/ana/.p4tickets"), trust("P4TRUST", std::nullopt);
  struct Case {
    const char* name;
    p4::Settings settings;
    std::vector<std::string> present;
    std::vector<std::string> absent;  // names
  } cases[] = {
      {"not isolated: the machine's files stay",
       {},
       {"P4CONFIG=.p4config", "P4ENVIRO=/home/ana/.p4enviro", "P4TICKETS=/home/ana/.p4tickets"},
       {"P4TRUST"}},
      {"ticket and trust files",
       {.ticketFile = "/job/tickets", .trustFile = "rel/trust"},
       {"P4TICKETS=/job/tickets", "P4TRUST=rel/trust", "P4CONFIG=.p4config"},
       {}},
      {"the settings win over the environment changes",
       {.ticketFile = "/job/tickets", .environment = {.set = {"P4TICKETS=/other"}}},
       {"P4TICKETS=/job/tickets"},
       {}},
      {"isolated", {.isolated = true}, {"P4ENVIRO=/dev/null"}, {"P4CONFIG"}},
      {"isolated, with the caller's own P4CONFIG and P4ENVIRO",
       {.environment = {.set = {"P4CONFIG=.ci", "P4ENVIRO=/ci/enviro"}}, .isolated = true},
       {"P4CONFIG=.ci", "P4ENVIRO=/ci/enviro"},
       {}},
      {"isolated, the caller removing P4ENVIRO",
       {.environment = {.unset = {"P4ENVIRO"}}, .isolated = true},
       {},
       {"P4CONFIG", "P4ENVIRO"}},
      {"everything at once",
       {.port = "ssl:perforce:1666",
        .retries = 2,
        .configurables = {{"net.maxwait", "60"}},
        .password = "pw",
        .ticketFile = "/job/tickets",
        .trustFile = "/job/trust",
        .isolated = true},
       {"P4TICKETS=/job/tickets", "P4TRUST=/job/trust", "P4PASSWD=pw", "P4ENVIRO=/dev/null"},
       {"P4CONFIG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p4::RunResult r = p4::NewP4(c.settings).Run({"info"});
    ASSERT_FALSE(r.err) << r.err.text();
    const std::vector<std::string> env = p4.procEnvironment();
    for (const std::string& entry : c.present) EXPECT_TRUE(holds(env, entry)) << entry;
    for (const std::string& name : c.absent) EXPECT_FALSE(mentions(env, name + "=")) << name;
    EXPECT_FALSE(mentions(p4.procCommandLine(), "/job/")) << "files only in the environment";
  }
  // The run with every setting: its command line in full.
  EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "-p", "ssl:perforce:1666", "-r", "2",
                                                 "-v", "net.maxwait=60", "info"}));
  EXPECT_STREQ(std::getenv("P4CONFIG"), ".p4config");
  EXPECT_STREQ(std::getenv("P4TICKETS"), "/home/ana/.p4tickets");
}

TEST(Runner, workingDirectoryOfTheChild) {
  StandIn p4;
  TempDir base;
  ASSERT_EQ(mkdir(base.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", base.file("link").c_str()), 0);
  const std::string sub = canonical(base.file("sub"));
  ScopedEnv path("PATH", p4.dir());
  ScopedEnv pwd("PWD", "/caller");
  standin::ScopedCwd inside(base.path());
  struct Case {
    std::string workingDirectory;
    std::string pwd;
  } cases[] = {
      {base.file("sub"), base.file("sub")},
      {base.file("link"), base.file("link")},
      {"sub", sub},
      {"./link/", sub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workingDirectory);
    p4::RunResult r = p4::NewP4({.workingDirectory = c.workingDirectory}).Run({"info"});
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(p4.workingDirectory(), sub);
    EXPECT_TRUE(holds(p4.environment(), "PWD=" + c.pwd));
    EXPECT_FALSE(holds(p4.environment(), "PWD=/caller"));
  }
  EXPECT_EQ(std::filesystem::current_path(), base.path());
  EXPECT_STREQ(std::getenv("PWD"), "/caller");
}

TEST(Runner, workingDirectoryThatCannotBeEntered) {
  StandIn p4;
  TempDir base;
  standin::writeFile(base.file("file"), "");
  ScopedEnv path("PATH", p4.dir());
  struct Case {
    std::string dir;
    std::string err;
  } cases[] = {
      {base.file("missing"), "chdir " + base.file("missing") + ": no such file or directory"},
      {base.file("file"), "chdir " + base.file("file") + ": not a directory"},
      {base.file("file/sub"), "chdir " + base.file("file/sub") + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    p4::P4 client = p4::NewP4({.workingDirectory = c.dir});
    p4::RunResult r = client.Run({"info"});
    EXPECT_EQ(r.results, Results{}) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
    p4::Error streamed = client.Stream({"info"}, [](p4::Dict) { return true; });
    EXPECT_EQ(streamed.text(), c.err);
  }
  EXPECT_FALSE(p4.ran());
}

// A directory without search permission, for a user other than its owner
// (root passes every permission check, so the run drops to "nobody").
TEST(Runner, workingDirectoryWithoutSearchPermission) {
  TempDir base;
  ASSERT_EQ(mkdir(base.file("closed").c_str(), 0600), 0);
  ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
  const std::string closed = base.file("closed");
  std::string report = runhelp::inForkedChild([&] {
    if (geteuid() == 0 && setuid(65534) != 0) return std::string("skip");
    return std::string(p4::P4({.workingDirectory = closed}).Run({"info"}).err.text());
  });
  if (report == "skip") GTEST_SKIP() << "cannot drop to another user";
  EXPECT_EQ(report, "chdir " + closed + ": permission denied");
}

TEST(Runner, malformedSettingsStartNothing) {
  const std::string zero(1, '\0');
  struct Case {
    p4::Settings settings;
    std::string err;
  } cases[] = {
      {{.host = "a" + zero}, "settings: host holds a zero byte"},
      {{.programVersion = zero}, "settings: programVersion holds a zero byte"},
      {{.workingDirectory = "/tmp" + zero}, "settings: workingDirectory holds a zero byte"},
      {{.executable = "p4" + zero}, "settings: executable holds a zero byte"},
      {{.environment = {.set = {"A=1", "NOEQUALS"}}}, "settings: environment.set[1] has no \"=\""},
      {{.environment = {.set = {"=x"}}}, "settings: environment.set[0] has an empty name"},
      {{.environment = {.set = {"A=" + zero}}}, "settings: environment.set[0] holds a zero byte"},
      {{.environment = {.unset = {"A=B"}}}, "settings: environment.unset[0] holds \"=\""},
      {{.environment = {.unset = {"A", ""}}}, "settings: environment.unset[1] is empty"},
      {{.environment = {.unset = {"A" + zero}}},
       "settings: environment.unset[0] holds a zero byte"},
      {{.ticketFile = "/t" + zero}, "settings: ticketFile holds a zero byte"},
      {{.trustFile = "/t" + zero}, "settings: trustFile holds a zero byte"},
      {{.retries = -1}, "settings: retries is negative"},
      {{.configurables = {{"ok", "1"}, {"", "secret"}}},
       "settings: configurables[1] has an empty name"},
      {{.configurables = {{"net maxwait", "secret"}}},
       "settings: configurables[0] has a name of other than letters, digits, \".\" and \"_\""},
      {{.configurables = {{"a=b", "secret"}}},
       "settings: configurables[0] has a name of other than letters, digits, \".\" and \"_\""},
      {{.configurables = {{"-x", "secret"}}},
       "settings: configurables[0] has a name of other than letters, digits, \".\" and \"_\""},
      {{.configurables = {{"net.maxwait", "secret\n-x"}}},
       "settings: configurables[0] (net.maxwait) value holds a line feed"},
      {{.configurables = {{"ok", "1"}, {"net.maxwait", "secret" + zero}}},
       "settings: configurables[1] (net.maxwait) value holds a zero byte"},
  };
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    p4::RunResult r = p4::NewP4(c.settings).Run({"info"});
    EXPECT_EQ(r.results, Results{}) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(r.err.kind(), p4::ErrorKind::settingRefused);
  }
  EXPECT_FALSE(p4.ran());
}

TEST(Runner, executable) {
  StandIn p4;
  TempDir bin;
  ASSERT_EQ(symlink(p4.executable().c_str(), bin.file("p4-custom").c_str()), 0);
  standin::writeFile(bin.file("plain"), "#!/bin/sh\n", 0644);
  const std::string notFound = "exec: \"p4-custom\": executable file not found in $PATH";
  struct Case {
    const char* name;
    std::string processPath;
    p4::Settings settings;
    std::string argv0;  // empty: p4 does not run
    std::string err;
  } cases[] = {
      {"name on the search path", bin.path(), {.executable = "p4-custom"}, "p4-custom", ""},
      {"name on the search path the client sets",
       "/nonexistent",
       {.environment = {.set = {"PATH=" + bin.path()}}, .executable = "p4-custom"},
       "p4-custom",
       ""},
      {"search path the client removes",
       bin.path(),
       {.environment = {.unset = {"PATH"}}, .executable = "p4-custom"},
       "",
       notFound},
      {"relative search path element, from the working directory",
       "/nonexistent",
       {.environment = {.set = {"PATH=."}},
        .workingDirectory = bin.path(),
        .executable = "p4-custom"},
       "p4-custom",
       ""},
      {"absolute path", "/nonexistent", {.executable = p4.executable()}, p4.executable(), ""},
      {"relative path, from the working directory",
       "/nonexistent",
       {.workingDirectory = p4.dir(), .executable = "./p4"},
       "./p4",
       ""},
      {"name not found", "/nonexistent", {.executable = "p4-custom"}, "", notFound},
      {"missing path",
       bin.path(),
       {.executable = bin.file("missing")},
       "",
       "fork/exec " + bin.file("missing") + ": no such file or directory"},
      {"path not executable",
       bin.path(),
       {.executable = bin.file("plain")},
       "",
       "fork/exec " + bin.file("plain") + ": permission denied"},
      {"name not executable",
       bin.path(),
       {.executable = "plain"},
       "",
       "exec: \"plain\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(p4.file("argv.rec"));
    ScopedEnv path("PATH", c.processPath);
    p4::RunResult r = p4::NewP4(c.settings).Run({"info"});
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(p4.ran(), !c.argv0.empty());
    if (!c.argv0.empty()) {
      EXPECT_EQ(p4.argv(), (std::vector<std::string>{c.argv0, "-G", "info"}));
    }
  }
}

// Many records and one large value, well beyond any pipe's capacity.
TEST(Runner, largeOutputDecodesWhole) {
  std::string stream;
  for (int i = 0; i < 50000; ++i)
    stream += record({{"code", "stat"}, {"depotFile", "//depot/f" + std::to_string(i)}});
  const std::string big(6 << 20, 'v');
  stream += record({{"big", big}});
  StandIn p4({.stdoutBytes = stream});
  ScopedEnv path("PATH", p4.dir());
  p4::RunResult r = p4::NewP4().Run({});
  EXPECT_FALSE(r.err) << r.err.text();
  ASSERT_TRUE(r.results);
  ASSERT_EQ(r.results->size(), 50001u);
  EXPECT_EQ((*r.results)[49999], dictOf({{"code", "stat"}, {"depotFile", "//depot/f49999"}}));
  EXPECT_EQ(r.results->back().find("big")->asString(), big);
}

// Both streams in turns of several megabytes each: a reader that drained one
// stream before the other would leave the stand-in blocked on a full pipe.
TEST(Runner, largeOutputOnBothStreams) {
  StandIn p4 = StandIn::withScript(
      "for i in 1 2 3; do cat \"$STANDIN_DIR/out.bin\"; cat \"$STANDIN_DIR/err.bin\" >&2; done");
  std::string out(3 << 20, 'o'), err(3 << 20, 'e');
  out[12345] = 'O';
  err[54321] = 'E';
  standin::writeFile(p4.file("out.bin"), out);
  standin::writeFile(p4.file("err.bin"), err);
  ScopedEnv path("PATH", p4.dir());
  p4::RunResult r = p4::NewP4().Run({});
  EXPECT_FALSE(r.results);
  ASSERT_EQ(r.err.text().size(), 3 * err.size());
  EXPECT_TRUE(r.err.text() == err + err + err);
}

// `p4` ends at once, but a process it left behind holds its output open and
// writes the second record later: Run must wait for it.
TEST(Runner, waitsForBackgroundHolders) {
  const std::string first = record({{"n", "1"}}), late = record({{"n", "2"}});
  struct Case {
    const char* name;
    std::string script;
    std::optional<Results> results;
    std::string err;
  } cases[] = {
      {"holding stdout",
       "cat \"$STANDIN_DIR/first.bin\"; (sleep 1; cat \"$STANDIN_DIR/late.bin\") & exit 4",
       Results{dictOf({{"n", "1"}}), dictOf({{"n", "2"}})}, "exit status 4"},
      {"holding stderr", "cat \"$STANDIN_DIR/first.bin\"; (sleep 1; echo late >&2) >/dev/null &",
       std::nullopt, "late\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4 = StandIn::withScript(c.script);
    standin::writeFile(p4.file("first.bin"), first);
    standin::writeFile(p4.file("late.bin"), late);
    ScopedEnv path("PATH", p4.dir());
    p4::RunResult r = p4::NewP4().Run({});
    EXPECT_EQ(r.results, c.results) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
  }
}

// Concurrent calls on one P4 and on several: each sees its own record and
// its own exit status.
TEST(Runner, concurrentRuns) {
  constexpr int threads = 8, runsEach = 10;
  StandIn p4 = StandIn::withScript("for id; do :; done; cat \"$STANDIN_DIR/rec$id.bin\"; exit $id");
  for (int i = 0; i < threads; ++i)
    standin::writeFile(p4.file("rec" + std::to_string(i) + ".bin"),
                       record({{"thread", std::to_string(i)}, {"pad", std::string(100000, 'p')}}));
  ScopedEnv path("PATH", p4.dir());  // set before any thread starts
  const p4::P4 shared = p4::NewP4({.user = "shared"});

  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      const p4::P4 own = p4::NewP4({.user = "own"});
      const std::string id = std::to_string(i);
      const std::string status = i == 0 ? "" : "exit status " + id;
      for (int run = 0; run < runsEach; ++run) {
        p4::RunResult r = (run % 2 ? own : shared).Run({"thread", id});
        if (!r.results || r.results->size() != 1 ||
            r.results->front().find("thread")->asString() != id || r.err.text() != status) {
          failures[static_cast<std::size_t>(i)] = "thread " + id + " run " + std::to_string(run) +
                                                  ": " + describe(r.results) + ", " +
                                                  std::string(r.err.text());
          return;
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

// Clients with environments and directories of their own, run at once from
// many threads: each child sees exactly its own, and the caller's stay as
// they were.
TEST(Runner, concurrentClientsWithTheirOwnSettings) {
  constexpr int threads = 8, runsEach = 20;
  std::vector<std::unique_ptr<StandIn>> standIns;
  std::vector<std::unique_ptr<TempDir>> dirs;
  for (int i = 0; i < threads; ++i) {
    standIns.push_back(std::make_unique<StandIn>());
    dirs.push_back(std::make_unique<TempDir>());
  }
  ScopedEnv drop("DEPOTDUMP_DROP", "dropped"), own("DEPOTDUMP_CLIENT", std::nullopt);
  const std::filesystem::path callerDir = std::filesystem::current_path();

  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      const std::size_t slot = static_cast<std::size_t>(i);
      const StandIn& p4 = *standIns[slot];
      const std::string dir = dirs[slot]->path();
      const std::string id = std::to_string(i);
      const p4::P4 client = p4::NewP4(
          {.environment = {.set = {"DEPOTDUMP_CLIENT=" + id}, .unset = {"DEPOTDUMP_DROP"}},
           .workingDirectory = dir,
           .executable = p4.executable()});
      for (int run = 0; run < runsEach; ++run) {
        p4::RunResult r = client.Run({"info", id});
        const std::vector<std::string> env = p4.environment();
        std::string wrong;
        if (r.err) wrong = std::string(r.err.text());
        if (!holds(env, "DEPOTDUMP_CLIENT=" + id) || mentions(env, "DEPOTDUMP_DROP"))
          wrong += " environment";
        if (!holds(env, "PWD=" + dir) || p4.workingDirectory() != canonical(dir))
          wrong += " directory";
        if (p4.argv().back() != id) wrong += " arguments";
        if (!wrong.empty()) {
          failures[slot] = "client " + id + " run " + std::to_string(run) + ":" + wrong;
          return;
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_STREQ(std::getenv("DEPOTDUMP_DROP"), "dropped");
  EXPECT_EQ(std::getenv("DEPOTDUMP_CLIENT"), nullptr);
  EXPECT_EQ(std::filesystem::current_path(), callerDir);
}

// ---------------------------------------------------------------------------
// Stream, and runs stopped early.

pid_t pidIn(const StandIn& p4, std::string_view name) {
  std::optional<std::string> text = standin::readFile(p4.file(name));
  return text ? static_cast<pid_t>(std::atoi(text->c_str())) : 0;
}

TEST(Runner, streamSameOutcomeAsRun) {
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
  EXPECT_EQ(err.text(), "exec: \"p4\": executable file not found in $PATH");
  EXPECT_EQ(calls, 0);
}

// The stand-in writes one record and then waits for a file that only the
// callback creates: Stream must pass the record while the stand-in runs.
TEST(Runner, streamPassesRecordsWhileP4Runs) {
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
TEST(Runner, streamStopping) {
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
TEST(Runner, streamStopsBetweenRecordsOfOneRead) {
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
TEST(Runner, streamCallbackExceptionEndsP4) {
  StandIn p4 = StandIn::withScript(
      "echo $$ > \"$STANDIN_DIR/pid\"; while :; do cat \"$STANDIN_DIR/rec.bin\"; done");
  standin::writeFile(p4.file("rec.bin"), record({{"n", "1"}}));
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
  EXPECT_EQ(outcome.signal, SIGTERM);
  EXPECT_EQ(outcome.exitCode, std::nullopt);
  EXPECT_EQ(outcome.gravestSeverity, std::nullopt);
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
    std::string more;  // written after the records
    std::string end;   // the end of the stand-in's script
    Kind kind;
    std::string text;
    std::optional<int> exitCode;
    std::optional<int> signal;
    bool failed;
    std::string reason;
  } cases[] = {
      {"exit status 1 without a warning record", "", "exit 1", Kind::exitStatus, "exit status 1", 1,
       std::nullopt, true, "exit status 1"},
      {"exit status 1 with a warning record after the stop", warning, "exit 1", Kind::exitStatus,
       "exit status 1", 1, std::nullopt, false, "//depot/nope - no such file(s).\n"},
      {"a SIGKILL of its own", "", "kill -KILL $$", Kind::signal, "signal: killed", std::nullopt,
       SIGKILL, true, "signal: killed"},
      {"standard error text not yet read", "", "echo oops >&2; exit 1", Kind::standardError,
       "oops\n", 1, std::nullopt, true, "oops\n"},
      {"exit status 0", "", "exit 0", Kind::none, "", 0, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    StandIn p4 = StandIn::withScript(
        "echo $$ > \"$STANDIN_DIR/pid\"; cat \"$STANDIN_DIR/out.bin\"; " + c.end);
    standin::writeFile(p4.file("out.bin"), records + c.more);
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
      p4::Outcome outcome;
      p4::Error err;
      if (viaPrint) {
        p4::PrintResult printed = p4::NewP4().Print(
            {"//depot/..."}, [&](Dict) { return stopOnceEnded(); },
            [](std::string_view) { return true; });
        err = printed.err;
        outcome = printed.outcome;
      } else {
        err = p4::NewP4().Stream(
            {"files"}, [&](Dict) { return stopOnceEnded(); }, {}, outcome);
      }
      EXPECT_EQ(err.kind(), c.kind) << err.text();
      EXPECT_EQ(err.text(), c.text);
      EXPECT_EQ(outcome.exitCode, c.exitCode);
      EXPECT_EQ(outcome.signal, c.signal);
      EXPECT_EQ(outcome.failed(err), c.failed);
      EXPECT_EQ(outcome.reason(err), c.reason);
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
TEST(Runner, streamStopsWithoutPidfdOrEventfd) {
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
TEST(Runner, runStoppedKeepsCompleteRecords) {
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
TEST(Runner, streamBackgroundHolderDoesNotDelayStop) {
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

TEST(Runner, inputReachesStandardInput) {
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

TEST(Runner, inputChildSeesOnlyItsThreeDescriptors) {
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
TEST(Runner, inputCopiedThroughWhileOutputDrains) {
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
TEST(Runner, inputUnreadIsNoErrorAndNoSigpipe) {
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
TEST(Runner, streamEightThreadsAtOnce) {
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
  StandIn p4 = StandIn::withScript("cat > \"$STANDIN_DIR/stdin\"");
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
    std::string script;  // empty: the batch stand-in
    p4::RunOptions options;
    std::string err;
  } cases[] = {
      {"exits at once", "exit 0", {}, ""},
      {"reads a little, then closes it", "head -c 10 >/dev/null; exec 0<&-; sleep 0.1", {}, ""},
      {"never reads, time limit",
       "exec sleep 1000",
       {.timeLimit = std::chrono::milliseconds(200)},
       "timed out"},
      {"callback declines the first record", "", {}, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4 = StandIn::withScript(c.script);
    const p4::P4 client({.executable = c.script.empty() ? BATCH_P4 : p4.executable()});
    c.options.fileArguments = paths;
    const std::vector<int> fdsBefore = openDescriptors();
    int calls = 0;
    p4::Error err = client.Stream(
        {"files"}, [&](Dict) { return ++calls, false; }, c.options);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(calls, c.script.empty() ? 1 : 0);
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
  StandIn p4 = StandIn::withScript("echo $$ > \"$STANDIN_DIR/pid\"; exec cat >/dev/null");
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

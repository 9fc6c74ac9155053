// SPDX-License-Identifier: MIT
// P4::Run and P4::Stream end to end against stand-in `p4` executables: the
// outcome and its precedence, every way a run ends and its reason, and
// runs that cannot start.
#include <depotdump/p4.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/platform_texts.h"
#include "support/run_helpers.h"
#include "support/runner_shared.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::Results;
using runhelp::describe;
using runnertest::message;
using standin::Behaviour;
using standin::ScopedEnv;
using standin::StandIn;
using standin::TempDir;
using namespace standin::steps;

TEST(Runner, outcomes) {
  const std::string first = record({{"code", "stat"}, {"depotFile", "//depot/a"}});
  const std::string second = record({{"code", "stat"}, {"depotFile", "//depot/b"}});
  const Dict firstDict = dictOf({{"code", "stat"}, {"depotFile", "//depot/a"}});
  const Dict secondDict = dictOf({{"code", "stat"}, {"depotFile", "//depot/b"}});
  // The length is given because the literal holds a zero byte, where a plain conversion to
  // std::string would stop. Counted out: 7 bytes for "warn: a", then the zero byte, b, the 0xff
  // byte and the newline make 11.
  const std::string stderrBytes = std::string("warn: a\0b\xff\n", 11);

  struct Case {
    const char* name;
    Behaviour behaviour;
    // std::nullopt and Results{} are different expectations: the first says that Run gave no list
    // at all, the second that it gave a list without records.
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
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"stderr wins over a signal", {.stderrBytes = "x", .killSignal = SIGKILL}, std::nullopt, "x"},
#endif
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
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"signal with records",
       {.stdoutBytes = first, .killSignal = SIGKILL},
       Results{firstDict},
       "signal: killed"},
#endif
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
    // An unset identity converts to false and skips the check. Rows that set one need more than
    // the right words: a caller compares the error with p4::ErrParse and the like, and an equal
    // text alone would not show that this works.
    if (c.identity) {
      EXPECT_TRUE(r.err == c.identity);
    }
  }
}

// What one way of ending gives: the error's kind and text, the outcome's
// facts, the records (of Run, or passed by Stream), and the answer of
// failed().
struct Ending {
  // The defaults describe a run that started and ended without an error, records or cuts, so a row
  // names just what differs from that.
  p4::ErrorKind kind = p4::ErrorKind::none;
  std::string text{};
  bool started = true;
  // Unset means that no exit code is known, which is not the same as 0. A row for a run that ended
  // with status 0 therefore has to say .exitCode = 0, and a row for a killed run leaves it out.
  std::optional<int> exitCode{};
  std::optional<int> signal{};
  // The count is the one Stream passes. For a row with standard error text, the Run half of the
  // test replaces it with 0.
  std::size_t records = 0;
  // This is the answer without FailOn::warnings: exit status 1 with a Warning record as its
  // message leaves it false, while exit status 1 with no message record makes it true.
  bool failed = false;
  bool outputCut = false;
  bool lastRecordCut = false;
  // The decode error is expected here even when another error outranks it. With a Warning record,
  // then "x", then exit status 1, the error is "exit status 1" and this field is still
  // ErrUnknownCode.
  p4::Error outputError{};  // by identity
};

// Run and Stream hand over their results in different shapes, so the caller passes the error, the
// outcome and the record count separately and both are held to the same expectations.
void expectEnding(const p4::Error& err, const p4::Outcome& outcome, std::size_t records,
                  const Ending& expected) {
  // The casts make a failed comparison print the two kinds as numbers.
  EXPECT_EQ(static_cast<int>(err.kind()), static_cast<int>(expected.kind));
  EXPECT_EQ(err.text(), expected.text);
  EXPECT_EQ(outcome.started, expected.started);
  EXPECT_EQ(outcome.exitCode, expected.exitCode);
  EXPECT_EQ(outcome.signal, expected.signal);
  EXPECT_EQ(records, expected.records);
  // The outcome is asked together with the error of the same run, since failed() takes that error
  // as its argument.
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
  // The last argument is the severity: 2 makes the Warning record and 3 the Failed record that the
  // row names speak of.
  const std::string warning = message("//depot/nope - no such file(s).\n", 2);
  const std::string failure = message("Change 99 unknown.\n", 3);
  // Cut where the value of depotFile is due: decoded as {code: stat}.
  const std::string cutRecord = "{" + str("code") + str("stat") + str("depotFile");
  // Writes a record, then waits to be stopped.
  const std::vector<standin::Step> waits = {Touch{"written"}, Pause{std::chrono::seconds(1000)}};
  // The directory serves the rows that cannot start: "plain" is created in it, while "missing" is
  // never created, so entering it as the working directory must fail.
  TempDir base;
  // Mode 0644 sets no execute bit. The file exists, so the start fails with "permission denied"
  // and not because the file was not found.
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
        .text = platform::notFoundOnPath("no-such-p4"),
        .started = false,
        .failed = true},
       {.executable = "no-such-p4"}},
#ifndef _WIN32  // POSIX only: execute bits and the texts of execve
      {"executable not executable",
       {},
       {.kind = Kind::notStarted,
        .text = "fork/exec " + base.file("plain") + ": permission denied",
        .started = false,
        .failed = true},
       {.executable = base.file("plain")}},
#endif
      {"a working directory that cannot be entered",
       {},
       {.kind = Kind::notStarted,
        .text = "chdir " + base.file("missing") + ": " +
                platform::systemText("no such file or directory", platform::kFileNotFound),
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
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"killed by a signal",
       {.stdoutBytes = first, .killSignal = SIGKILL},
       {.kind = Kind::signal,
        .text = "signal: killed",
        .signal = SIGKILL,
        .records = 1,
        .failed = true}},
#endif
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
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"cut inside a record after a kill",
       {.stdoutBytes = first + second + cutRecord, .killSignal = SIGKILL},
       {.kind = Kind::signal,
        .text = "signal: killed",
        .signal = SIGKILL,
        .records = 3,
        .failed = true,
        .outputCut = true,
        .lastRecordCut = true}},
#endif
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
       {.stdoutBytes = first, .steps = waits},
       {.kind = Kind::canceled,
        .text = "canceled",
        .exitCode = platform::kStopExitCode,
        .signal = platform::kStopSignal,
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
       {.stdoutBytes = first, .steps = waits},
       {.kind = Kind::timedOut,
        .text = "timed out",
        .exitCode = platform::kStopExitCode,
        .signal = platform::kStopSignal,
        .records = 1,
        .failed = true},
       {},
       Stop::timeLimit},
      {"stopped by the callback",
       {.stdoutBytes = first + second, .steps = waits},
       {.exitCode = platform::kStopExitCode, .signal = platform::kStopSignal, .records = 1},
       {},
       Stop::callback},
  };
  for (const Case& c : cases) {
    StandIn p4(c.behaviour);
    ScopedEnv path("PATH", p4.dir());
    const p4::P4 client(c.settings);
    for (bool viaStream : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (viaStream ? ", Stream" : ", Run"));
      // The Run call takes no callback that could stop it, so this row is tried through Stream
      // alone.
      if (c.stop == Stop::callback && !viaStream) continue;
      std::remove(p4.file("written").c_str());
      // A stop request cannot be taken back, so each pass needs a source of its own.
      std::stop_source stop;
      p4::RunOptions options;
      if (c.stop == Stop::cancel || c.stop == Stop::cancelBefore)
        options.stopToken = stop.get_token();
      // Long enough for the stand-in to start and write its record on a
      // loaded machine, under a sanitizer.
      if (c.stop == Stop::timeLimit)
        options.timeLimit = platform::timeLimitPastStart(std::chrono::seconds(1));
      if (c.stop == Stop::cancelBefore) stop.request_stop();
      // Stream passes no record once the stop is seen: the canceller waits
      // until the record has been passed, as well as written.
      std::atomic<std::size_t> passed = 0;
      // The thread is started for every row and returns at once unless the row cancels during the
      // run. That lets both branches below join it without asking which row it is.
      std::thread canceller([&] {
        if (c.stop != Stop::cancel) return;
        // Run is stopped once the marker file exists. Stream also needs passed to be above 0, or
        // the stop could come first and the row would count 0 records where it expects 1.
        while (!standin::readFile(p4.file("written")) || (viaStream && passed == 0))
          std::this_thread::yield();
        stop.request_stop();
      });
      if (viaStream) {
        p4::Outcome outcome;
        // The comma counts the record first and then gives the answer. In the callback row the
        // answer is false from the first record on, so of the two records written exactly one is
        // counted.
        p4::Error err = client.Stream(
            {"files"}, [&](Dict) { return ++passed, c.stop != Stop::callback; }, options, outcome);
        canceller.join();
        expectEnding(err, outcome, passed, c.ending);
      } else {
        p4::RunResult r = client.Run({"files"}, options);
        canceller.join();
        // Run drops the records when standard error holds text.
        const bool dropped = c.ending.kind == p4::ErrorKind::standardError;
        // For every other ending the list has to be present, also for runs that never started,
        // where it is empty.
        EXPECT_EQ(r.results.has_value(), !dropped);
        // The row is shared by both passes and const, so the count for Run is changed in a copy.
        // For "oops" at exit 0, Stream expects 1 record and Run 0.
        Ending expected = c.ending;
        if (dropped) expected.records = 0;
        expectEnding(r.err, r.outcome, r.results ? r.results->size() : 0, expected);
        // The answer does not depend on whether the records were kept, so it is compared with the
        // unchanged row.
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
  // This whole record stands before every cut, which shows that a cut harms the last record and
  // none before it.
  const std::string first = record({{"code", "stat"}});
  // It holds one complete pair and no closing byte, so whatever a row appends falls inside the
  // record. The rows that keep the record expect this pair in it.
  const std::string open = "{" + str("code") + str("stat");  // a record under way
  struct Case {
    const char* name;
    std::string cut;
    std::optional<Dict> last;  // the cut record as the last one; none: dropped
    // An empty Error here is an expectation too: the output was cut, yet Run must report no error.
    p4::Error err;             // by identity
  } cases[] = {
      {"where a key's code is due", open, dictOf({{"code", "stat"}}), {}},
      {"where a value's code is due", open + str("depotFile"), dictOf({{"code", "stat"}}), {}},
      {"where a List element's code is due",
       open + str("l") + "[" + le32(3) + str("x"),
       [] {
         // The count announces three elements and only "x" arrives. The List is kept with the one
         // element it has, and so is the record around it.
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
    // The whole record comes first, and the cut one follows if the row keeps it. Cut where a key's
    // code is due, two equal records are expected; cut where the key's length is due, one.
    Results expected{dictOf({{"code", "stat"}})};
    if (c.last) expected.push_back(*c.last);
    EXPECT_EQ(r.results, expected) << describe(r.results);
    // Compared by identity, so a row with an empty Error fails on any error at all.
    EXPECT_TRUE(r.err == c.err) << r.err;
    EXPECT_TRUE(r.outcome.outputError == c.err) << r.outcome.outputError;
    // The flag is set in every row, whether or not an error came with the cut. It is what tells a
    // shortened output from a complete one when the error is empty.
    EXPECT_TRUE(r.outcome.outputCut);
    // This flag is narrower than outputCut: it is true just where the unfinished record was kept
    // as the last result, and false where it was dropped.
    EXPECT_EQ(r.outcome.lastRecordCut, c.last.has_value());
  }
}

// The reason of each way of ending, and both answers of failed, the same
// through Run, Stream, Print and the form helpers.
TEST(Runner, reasonOfEachEnding) {
  const std::string data = record({{"code", "stat"}, {"depotFile", "//depot/a"}});
  const std::string warning = message("//depot/nope - no such file(s).\n", 2);
  const std::string failure = message("Change 99 unknown.\n", 3);
  // This message has severity 1, below the Warning's 2. The row that uses it expects an empty
  // reason and success under both answers of failed.
  const std::string info =
      dict({str("code"), str("info"), str("data"), str("Checked."), str("severity"), i32(1)});
  struct Case {
    const char* name;
    Behaviour behaviour;
    // A failure message comes before a signal, and a signal before a warning. Among messages the
    // gravest wins and then the earliest: with severities 2, 3, 3 the reason is the text of the
    // first 3.
    std::string reason;
    bool failed;
    // The two answers differ in the rows where a warning is the gravest thing that happened, with
    // exit status 1 as well as with 0.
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
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"a failed record beside a signal",
       {.stdoutBytes = data + failure, .killSignal = SIGKILL},
       "Change 99 unknown.\n",
       true,
       true},
#endif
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
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"a signal", {.stdoutBytes = data, .killSignal = SIGKILL}, "signal: killed", true, true},
#endif
#ifndef _WIN32  // POSIX only: a stand-in killed by a signal
      {"a signal after a warning",
       {.stdoutBytes = data + warning, .killSignal = SIGKILL},
       "signal: killed",
       true,
       true},
#endif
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
    // The executable is named directly, so this test does not depend on PATH.
    const p4::P4 client({.executable = p4.executable()});
    // Every way of calling is reduced to the same three answers and held to the same row; the
    // trace names the way that failed.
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
    const p4::FormResult fetched = p4::FetchForm(client, "label", "rel");
    expect("FetchForm", fetched.reason(), fetched.failed(), fetched.failed(p4::FailOn::warnings));
    const p4::RunResult saved = p4::SaveForm(client, "label", form);
    expect("SaveForm", saved.reason(), saved.failed(), saved.failed(p4::FailOn::warnings));
    const p4::RunResult deleted = p4::DeleteForm(client, "label", "rel");
    expect("DeleteForm", deleted.reason(), deleted.failed(), deleted.failed(p4::FailOn::warnings));
  }
  // A fetch without a form, a refusal and a stop give their error's text.
  StandIn quiet({.stdoutBytes = info});
  const p4::P4 client({.executable = quiet.executable()});
  EXPECT_EQ(p4::FetchForm(client, "label", "rel").reason(), "no form in the output");
  EXPECT_EQ(p4::DeleteForm(client, "label", "").reason(), "forms: name is empty");
  std::stop_source stopped;
  stopped.request_stop();
  // The token is already stopped when Run is called, which makes "canceled" the reason without any
  // timing.
  EXPECT_EQ(client.Run({"files"}, {.stopToken = stopped.get_token()}).reason(), "canceled");
}

#ifndef _WIN32  // POSIX only: SIGCHLD ignored, so that the system reaps the child
// Without a wait for `p4` (the system reaps it) its end is unknown: it
// started, but neither an exit code nor a signal is known, and the run
// failed.
TEST(Runner, waitFailureLeavesTheEndUnknown) {
  StandIn p4({.stdoutBytes = record({{"n", "1"}})});
  // The signal setting and PATH belong to the whole process, so they are changed in a forked child
  // and the other tests keep theirs. The child reports back as one string.
  std::string got = runhelp::inForkedChild([&] {
    setenv("PATH", p4.dir().c_str(), 1);
    // With SIGCHLD ignored, the system discards an ended child's status, and a later wait for it
    // fails with "no child processes".
    signal(SIGCHLD, SIG_IGN);
    p4::RunResult r = p4::NewP4().Run({});
    const p4::Outcome& o = r.outcome;
    // An exit code or a signal adds a word when it is known. The expected text has neither word,
    // which is how the test shows that both are unset, while the one record read is still
    // returned.
    return std::string(r.err.text()) + "|" + describe(r.results) +
           (r.err.kind() == p4::ErrorKind::waitFailed ? "|WaitFailed" : "|other kind") +
           (o.started ? "|started" : "|not started") + (o.exitCode ? "|exit code" : "") +
           (o.signal ? "|signal" : "") + (r.failed() ? "|failed" : "|succeeded");
  });
  EXPECT_EQ(got, "wait: no child processes|1 records|WaitFailed|started|failed");
}
#endif

TEST(Runner, startFailuresGiveEmptyResults) {
  StandIn p4;
  standin::TempDir empty;
#ifdef _WIN32
  const std::string notAProgram = empty.file("p4.exe");
  const std::string badFormat = platform::systemText("", 193);  // ERROR_BAD_EXE_FORMAT
#else
  const std::string notAProgram = empty.file("p4");
  const std::string badFormat = "exec format error";
#endif
  // Mode 0755 lets the file pass as an executable named p4, so the lookup finds it and the failure
  // comes from trying to start its contents.
  standin::writeFile(notAProgram, "not a program", 0755);
  const std::string notFound = platform::notFoundOnPath("p4");
  struct Case {
    const char* name;
    // std::nullopt leaves PATH unset, while "" sets it to an empty value. Both must end in the
    // same "not found" text.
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
      {"exec format error", empty.path(), {}, "fork/exec " + notAProgram + ": " + badFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv path("PATH", c.path);
    p4::RunResult r = p4::NewP4().Run(c.args);
    // A run that could not start gives an empty list and not std::nullopt, which the outcome rows
    // keep for standard error text.
    EXPECT_EQ(r.results, Results{}) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
  }
  EXPECT_FALSE(p4.ran());
}

}  // namespace

// SPDX-License-Identifier: MIT
// P4::Run end to end against stand-in `p4` executables: the command line,
// the P4 made and the result it gives, ranges of arguments, large outputs,
// lingering writers and threads.
#include "run/runner.h"

#include <depotdump/p4.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/run_helpers.h"
#include "support/runner_shared.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Results;
using runhelp::describe;
using runnertest::canonical;
using runnertest::Copies;
using runnertest::holds;
using runnertest::mentions;
using standin::ScopedEnv;
using standin::StandIn;
using standin::TempDir;
using namespace standin::steps;
using namespace std::chrono_literals;

TEST(Runner, commandLine) {
  struct Case {
    const char* name;
    // A setting that is left out adds no option, but one set to a zero or empty value still
    // counts: `.retries = 0` gives `-r 0`, and the configurable `net_x.2` with an empty value
    // gives `-v net_x.2=`.
    p4::Settings settings;
    std::vector<std::string> args;
    // The whole expected command line: the program name first and the row's args as its tail. The
    // loop cuts the options out by position, so a row whose argv does not end in its args compares
    // the wrong slice.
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
    // Drops the program name in front and the args at the end. "only client" has five elements and
    // one arg, so `-G -c C` remains; "all set" has eleven and three, so seven remain. The cast
    // gives the unsigned size the signed type that iterator arithmetic uses.
    std::vector<std::string> options(c.argv.begin() + 1,
                                     c.argv.end() - static_cast<std::ptrdiff_t>(c.args.size()));
    EXPECT_EQ(p4::detail::getOptions(c.settings), options);

    p4::P4 client = p4::NewP4(c.settings);
    EXPECT_EQ(client.port(), c.settings.port);
    // A non-const copy, so that a Run that took its arguments by mutable reference and altered
    // them would show in the comparison with c.args below.
    std::vector<std::string> args = c.args;
    p4::RunResult r = client.Run(args);
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(p4.argv(), c.argv);
    EXPECT_EQ(args, c.args) << "the caller's arguments are not changed";
  }
  // The initializer-list form builds the same command line.
  p4::RunResult r = p4::NewP4({.user = "U"}).Run({"fstat", "//depot/a b"});
  EXPECT_FALSE(r.err) << r.err.text();
  // The blank in `//depot/a b` must not split it: the arguments reach the child as separate argv
  // elements, with no shell or joined string between.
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
  // One client is built from a named const Settings and the other from a braced temporary; both
  // must give the same command line.
  for (const p4::P4* client : {&fromSettings, &fromDesignated}) {
    EXPECT_FALSE(client->Run({"info"}).err);
    EXPECT_EQ(p4.argv(), expected);
  }
  // Passing a Settings where a P4 is expected must not compile; the construction has to be spelled
  // out, as in the two declarations above.
  static_assert(!std::is_convertible_v<p4::Settings, p4::P4>,
                "the settings constructor is explicit");
}

// RunResult binds to two names, the records and the error, however it is
// bound, and stays an aggregate.
static_assert(std::tuple_size_v<p4::RunResult> == 2);
// These types come from the tuple protocol, not from the struct's member list, which is how
// RunResult can have a further member, outcome, and still bind to just two names.
static_assert(std::is_same_v<std::tuple_element_t<0, p4::RunResult>, std::optional<Results>>);
// std::tuple_element carries the const of the whole over to the element, so a const RunResult
// yields a const Error.
static_assert(std::is_same_v<std::tuple_element_t<1, const p4::RunResult>, const p4::Error>);
static_assert(std::is_aggregate_v<p4::RunResult>);

TEST(Runner, resultBindsToRecordsAndError) {
  // One record together with a failing exit status fills both halves of the result: a nonzero
  // status alone sets the error but does not discard the records.
  StandIn p4({.stdoutBytes = record({{"n", "1"}}), .exitStatus = 1});
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client;
  auto [records, err] = client.Run({"files"});
  // For a tuple-like type, decltype of a bound name is the tuple_element type itself, with no
  // reference added.
  static_assert(std::is_same_v<decltype(records), std::optional<Results>>);
  static_assert(std::is_same_v<decltype(err), p4::Error>);
  // An optional compared with a plain value is equal only if it is engaged and holds that value,
  // so missing records fail here too.
  EXPECT_EQ(records, Results{dictOf({{"n", "1"}})});
  EXPECT_EQ(err.text(), "exit status 1");
  const auto [constRecords, constErr] = client.Run({"files"});
  EXPECT_EQ(constRecords, records);
  EXPECT_EQ(constErr.text(), "exit status 1");

  // Bound to a held result, the names are its members.
  p4::RunResult run = client.Run({"files"});
  auto& [heldRecords, heldErr] = run;
  const auto& [viewedRecords, viewedErr] = run;
  // Equal addresses prove that the names refer to the members and not to copies; the reset further
  // down relies on this to show through the other binding.
  EXPECT_EQ(&heldRecords, &run.results);
  EXPECT_EQ(&viewedErr, &run.err);
  heldRecords.reset();
  EXPECT_FALSE(viewedRecords);
  // outcome is not among the bound names, so a caller who needs the exit code has to hold the
  // RunResult itself, as `run` does here.
  EXPECT_EQ(run.outcome.exitCode, 1) << "the outcome stays beside them";
}

static_assert(p4::ArgumentRange<std::vector<std::string_view>>);
// An array passed by reference keeps its length, so a plain array of C strings is a range as it
// stands.
static_assert(p4::ArgumentRange<const char* const (&)[2]>);
// Neither a single string (a range of chars) nor numbers are arguments.
static_assert(!p4::ArgumentRange<std::string>);
static_assert(!p4::ArgumentRange<std::vector<int>>);

// Its elements are temporary strings, so text taken from one has to be copied before the iteration
// moves on.
static_assert(p4::ArgumentRange<Copies>);

// Every range of arguments gives the command line of the initializer-list form,
// through Run and through Stream.
TEST(Runner, argumentRanges) {
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  const p4::P4 client({.user = "U"});
  ASSERT_FALSE(client.Run({"fstat", "//depot/a b", ""}).err);
  const std::vector<std::string> expected = p4.argv();
  // The reference is itself pinned to a literal before the rows use it; otherwise the forms could
  // all agree on the same wrong command line. The trailing empty string checks that an empty
  // argument is kept as an element.
  ASSERT_EQ(expected,
            (std::vector<std::string>{"p4", "-G", "-u", "U", "fstat", "//depot/a b", ""}));

  // Held in a named string because a string_view in `views` points into it and must stay valid for
  // as long as the rows run.
  const std::string file = "//depot/a b";
  std::vector<std::string_view> views{"fstat", file, ""};
  const char* pointers[] = {"fstat", "//depot/a b", ""};
  const std::vector<std::string> strings{"fstat", "//depot/a b", ""};
  const std::array<std::string_view, 3> array{"fstat", "//depot/a b", ""};
  // The std::function wrappers let one loop drive ranges of different types. The lambdas capture
  // the ranges by reference, so those are declared first. The pointer-array row also passes `{}`
  // for the trailing parameter that the other rows leave to its default.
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
  // The records are ignored; this test looks only at the errors and the command lines.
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

// Many records and one large value, well beyond any pipe's capacity.
TEST(Runner, largeOutputDecodesWhole) {
  std::string stream;
  for (int i = 0; i < 50000; ++i)
    stream += record({{"code", "stat"}, {"depotFile", "//depot/f" + std::to_string(i)}});
  // 6 << 20 is 6,291,456 bytes in a single value, so it cannot arrive in one read of a pipe and
  // has to be put together from many.
  const std::string big(6 << 20, 'v');
  stream += record({{"big", big}});
  StandIn p4({.stdoutBytes = stream});
  ScopedEnv path("PATH", p4.dir());
  p4::RunResult r = p4::NewP4().Run({});
  EXPECT_FALSE(r.err) << r.err.text();
  ASSERT_TRUE(r.results);
  // 50,000 small records and the big one. The two ASSERTs come first because the lines below
  // dereference the optional and index up to 49999, the last small record.
  ASSERT_EQ(r.results->size(), 50001u);
  EXPECT_EQ((*r.results)[49999], dictOf({{"code", "stat"}, {"depotFile", "//depot/f49999"}}));
  EXPECT_EQ(r.results->back().find("big")->asString(), big);
}

// Both streams in turns of several megabytes each: a reader that drained one
// stream before the other would leave the stand-in blocked on a full pipe.
TEST(Runner, largeOutputOnBothStreams) {
  std::string out(3 << 20, 'o'), err(3 << 20, 'e');
  // One odd byte in each otherwise uniform block fixes its position, so lost, repeated or shifted
  // data changes the comparison even where the total length still matches.
  out[12345] = 'O';
  err[54321] = 'E';
  const Write outTurn{.file = "out.bin"}, errTurn{.file = "err.bin", .to = Stream::err};
  StandIn p4({.steps = {outTurn, errTurn, outTurn, errTurn, outTurn, errTurn}});
  standin::writeFile(p4.file("out.bin"), out);
  standin::writeFile(p4.file("err.bin"), err);
  ScopedEnv path("PATH", p4.dir());
  p4::RunResult r = p4::NewP4().Run({});
  EXPECT_FALSE(r.results);
  ASSERT_EQ(r.err.text().size(), 3 * err.size());
  // EXPECT_TRUE on `==` keeps a failure short; EXPECT_EQ would print both strings of nine
  // megabytes. The size was asserted above, so a difference in length is reported on its own.
  EXPECT_TRUE(r.err.text() == err + err + err);
}

// `p4` ends at once, but a process it left behind holds its output open and
// writes the second record later: Run must wait for it.
TEST(Runner, waitsForBackgroundHolders) {
  const std::string first = record({{"n", "1"}}), late = record({{"n", "2"}});
  struct Case {
    const char* name;
    std::vector<standin::Step> steps;
    // An exit status leaves the records in place, so the first row expects both. Text on stderr
    // drops them, so the second expects none, although a valid record was written before it.
    std::optional<Results> results;
    // In the second row the child's stdout goes to the null device, so stderr alone stays open.
    // Waiting only for the end of stdout would return about a second early and miss "late\n".
    std::string err;
  } cases[] = {
      {"holding stdout",
       {Write{.bytes = first}, Spawn{.steps = {Pause{1s}, Write{.bytes = late}}}, Exit{4}},
       Results{dictOf({{"n", "1"}}), dictOf({{"n", "2"}})},
       "exit status 4"},
      {"holding stderr",
       {Write{.bytes = first},
        Spawn{.steps = {Pause{1s}, Write{.bytes = "late\n", .to = Stream::err}},
              .outputToNull = true}},
       std::nullopt,
       "late\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn p4({.steps = c.steps});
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
  // For the last argument N: rec"N".bin, then exit status N.
  StandIn p4({.steps = {Write{.file = "rec{last}.bin"}, Exit{.fromLastArgument = true}}});
  // The pad takes each record past the 64 KiB a Linux pipe holds by default, so a run needs
  // several reads and overlaps with the others. The files are in place before any thread starts.
  for (int i = 0; i < threads; ++i)
    standin::writeFile(p4.file("rec" + std::to_string(i) + ".bin"),
                       record({{"thread", std::to_string(i)}, {"pad", std::string(100000, 'p')}}));
  ScopedEnv path("PATH", p4.dir());  // set before any thread starts
  const p4::P4 shared = p4::NewP4({.user = "shared"});

  // One slot per thread, sized up front: each worker writes only its own element, so no lock is
  // needed, and the strings are read only after the joins.
  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // `i` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the workers, which are joined before this function ends.
    workers.emplace_back([&, i] {
      const p4::P4 own = p4::NewP4({.user = "own"});
      const std::string id = std::to_string(i);
      // Thread 0 exits with status 0, which is no error, so its expected text is empty; thread 3
      // expects "exit status 3".
      const std::string status = i == 0 ? "" : "exit status " + id;
      for (int run = 0; run < runsEach; ++run) {
        // Even runs use the client all threads share and odd runs the thread's own, five of each.
        p4::RunResult r = (run % 2 ? own : shared).Run({"thread", id});
        // The order of the tests matters: front() is reached only once the optional is known to be
        // engaged and to hold exactly one record.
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
  // Held by pointer so that each object keeps its address while the vectors grow.
  std::vector<std::unique_ptr<StandIn>> standIns;
  std::vector<std::unique_ptr<TempDir>> dirs;
  for (int i = 0; i < threads; ++i) {
    standIns.push_back(std::make_unique<StandIn>());
    dirs.push_back(std::make_unique<TempDir>());
  }
  // The caller's environment is the reverse of what each client asks for: the variable to be
  // dropped is set and the one to be added is absent. A child that merely inherited it would fail
  // both checks.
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
        // PWD must carry the path exactly as it was configured, while the directory the child
        // reports is compared in canonical form, since a temporary path may lead through symbolic
        // links.
        if (!holds(env, "PWD=" + dir) || p4.workingDirectory() != canonical(dir))
          wrong += " directory";
        if (p4.argv().back() != id) wrong += " arguments";
        // Every mismatch of a run is gathered before it is reported, as in "client 3 run 0:
        // environment directory"; the thread then stops, so its slot keeps the first failing run.
        if (!wrong.empty()) {
          failures[slot] = "client " + id + " run " + std::to_string(run) + ":" + wrong;
          return;
        }
      }
    });
  }
  // Joining comes first: it makes the slots safe to read, and destroying a thread that is still
  // joinable would end the program.
  for (std::thread& t : workers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  // Read while the ScopedEnv objects are still alive, so this sees the values set above. Settings
  // applied to the calling process and not just to the child would show here or in the current
  // directory.
  EXPECT_STREQ(std::getenv("DEPOTDUMP_DROP"), "dropped");
  EXPECT_EQ(std::getenv("DEPOTDUMP_CLIENT"), nullptr);
  EXPECT_EQ(std::filesystem::current_path(), callerDir);
}

}  // namespace

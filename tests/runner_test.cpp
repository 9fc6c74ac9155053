// P4::Run end to end against stand-in `p4` executables: the command line,
// the outcome and its precedence, large outputs, lingering writers, threads.
#include "runner.h"

#include <depotdump/p4.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/run_helpers.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::Results;
using runhelp::describe;
using standin::Behaviour;
using standin::ScopedEnv;
using standin::StandIn;
using standin::TempDir;

TEST(runner, commandLine) {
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
       {.password = "pw", .environment = {.set = {"P4CHARSET=utf8"}, .unset = {"P4CONFIG"}}},
       {"info"},
       {"p4", "-G", "info"}},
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

TEST(runner, newP4HasNoSettings) {
  p4::P4 client = p4::NewP4();
  EXPECT_EQ(client.port(), "");
  EXPECT_EQ(client.user(), "");
  EXPECT_EQ(client.client(), "");
}

// Made directly, a P4 runs the command line NewP4's would.
TEST(runner, directConstruction) {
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
TEST(runner, argumentRanges) {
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

TEST(runner, outcomes) {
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

TEST(runner, startFailuresGiveEmptyResults) {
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
TEST(runner, passwordOnlyInEnvironment) {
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

TEST(runner, environmentOfTheChild) {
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

TEST(runner, workingDirectoryOfTheChild) {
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

TEST(runner, workingDirectoryThatCannotBeEntered) {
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
TEST(runner, workingDirectoryWithoutSearchPermission) {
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

TEST(runner, malformedSettingsStartNothing) {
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
  };
  StandIn p4;
  ScopedEnv path("PATH", p4.dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    p4::RunResult r = p4::NewP4(c.settings).Run({"info"});
    EXPECT_EQ(r.results, Results{}) << describe(r.results);
    EXPECT_EQ(r.err.text(), c.err);
  }
  EXPECT_FALSE(p4.ran());
}

TEST(runner, executable) {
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
TEST(runner, largeOutputDecodesWhole) {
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
TEST(runner, largeOutputOnBothStreams) {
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
TEST(runner, waitsForBackgroundHolders) {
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
TEST(runner, concurrentRuns) {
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
TEST(runner, concurrentClientsWithTheirOwnSettings) {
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

}  // namespace

// SPDX-License-Identifier: MIT
// P4::Run end to end against stand-in `p4` executables: what the child is
// given, its environment, password, ticket and trust files, its working
// directory and its executable, and settings refused before it starts.
#include <depotdump/p4.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/platform_texts.h"
#include "support/run_helpers.h"
#include "support/runner_shared.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using p4::Results;
using runhelp::describe;
using runnertest::canonical;
using runnertest::holds;
using runnertest::mentions;
using standin::ScopedEnv;
using standin::StandIn;
using standin::TempDir;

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
      {"isolated", {.isolated = true}, {"P4ENVIRO=" + platform::kNullDevice}, {"P4CONFIG"}},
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
       {"P4TICKETS=/job/tickets", "P4TRUST=/job/trust", "P4PASSWD=pw",
        "P4ENVIRO=" + platform::kNullDevice},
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

#ifndef _WIN32  // POSIX only: symbolic links and PWD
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
#endif

TEST(Runner, workingDirectoryThatCannotBeEntered) {
  StandIn p4;
  TempDir base;
  standin::writeFile(base.file("file"), "");
  ScopedEnv path("PATH", p4.dir());
  struct Case {
    std::string dir;
    std::string err;
  } cases[] = {
      {base.file("missing"),
       "chdir " + base.file("missing") + ": " +
           platform::systemText("no such file or directory", platform::kFileNotFound)},
      {base.file("file"),
       "chdir " + base.file("file") + ": " +
           platform::systemText("not a directory", platform::kDirectoryNameInvalid)},
      {base.file("file/sub"), "chdir " + base.file("file/sub") + ": " +
                                  platform::systemText("not a directory", platform::kPathNotFound)},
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

#ifndef _WIN32  // POSIX only: permission bits and another user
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
#endif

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

#ifndef _WIN32  // POSIX only: symbolic links, execute bits and the texts of execve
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
#endif

}  // namespace

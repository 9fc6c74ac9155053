// SPDX-License-Identifier: MIT
// Where against stand-in `p4` executables: the paths passed as file
// arguments, the records sorted into mappings (unmapping ones marked
// either way) and messages. The demo's answers are checked against a Map
// in demo_test.cpp.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/runner_shared.h"
#include "support/standin.h"

namespace {

using namespace fixture;
using standin::ScopedEnv;
using standin::StandIn;
using namespace standin::steps;

std::string mapping(std::string_view depot, std::string_view client, std::string_view local) {
  return record({{"code", "stat"}, {"depotFile", depot}, {"clientFile", client}, {"path", local}});
}

TEST(Where, SortsMappingsFromMessages) {
  const std::string out = mapping("//depot/a.c", "//ws/a.c", "/ws/a.c") +
                          record({{"code", "stat"},
                                  {"depotFile", "//depot/old/b.c"},
                                  {"clientFile", "//ws/old/b.c"},
                                  {"path", "/ws/old/b.c"},
                                  {"unmap", ""}}) +
                          mapping("-//depot/tmp/c.c", "//ws/tmp/c.c", "/ws/tmp/c.c") +
                          dict(str("code") + str("error") + str("data") +
                               str("//other/d.c - file(s) not in client view.\n") +
                               str("severity") + i32(2) + str("generic") + i32(17));
  // The stand-in copies its standard input, the file arguments, aside.
  StandIn p4({.stdoutBytes = out, .steps = {CopyInput{.toFile = "arguments"}}});
  ScopedEnv path("PATH", p4.dir());
  std::vector<std::string> paths = {"//depot/a.c", "//depot/old/b.c", "//depot/tmp/c.c",
                                    "//other/d.c"};
  p4::WhereResult where = p4::Where(p4::NewP4(), paths);
  EXPECT_FALSE(where.err) << where.err.text();
  EXPECT_FALSE(where.failed());
  // A path not in the view is a warning: a failure only when asked so.
  EXPECT_TRUE(where.failed(p4::FailOn::warnings));
  EXPECT_EQ(where.reason(), "//other/d.c - file(s) not in client view.\n");
  EXPECT_EQ(p4.argv(), (std::vector<std::string>{"p4", "-G", "-x", "-", "where"}));
  EXPECT_EQ(standin::readFile(p4.file("arguments")),
            "//depot/a.c\n//depot/old/b.c\n//depot/tmp/c.c\n//other/d.c\n");
  ASSERT_EQ(where.mappings.size(), 3u);
  EXPECT_EQ(where.mappings[0].depotFile, "//depot/a.c");
  EXPECT_EQ(where.mappings[0].clientFile, "//ws/a.c");
  EXPECT_EQ(where.mappings[0].path, "/ws/a.c");
  EXPECT_FALSE(where.mappings[0].unmapped);
  EXPECT_TRUE(where.mappings[1].unmapped);
  EXPECT_EQ(where.mappings[1].depotFile, "//depot/old/b.c");
  EXPECT_TRUE(where.mappings[2].unmapped);
  EXPECT_EQ(where.mappings[2].depotFile, "//depot/tmp/c.c");
  ASSERT_EQ(where.messages.size(), 1u);
  EXPECT_EQ(p4::MessageOf(where.messages[0])->generic, 17);
}

TEST(Where, GivesTheRunsError) {
  StandIn p4({.stderrBytes = "Perforce client error: connect failed\n", .exitStatus = 1});
  ScopedEnv path("PATH", p4.dir());
  std::vector<std::string> paths = {"//depot/a.c"};
  p4::WhereResult where = p4::Where(p4::NewP4(), paths);
  EXPECT_EQ(where.err.text(), "Perforce client error: connect failed\n");
  EXPECT_TRUE(where.failed());
  EXPECT_EQ(where.reason(), "Perforce client error: connect failed\n");
  EXPECT_TRUE(where.mappings.empty());
}

// The paths may be a braced list, a span, an ArgumentsView or any range of
// paths, as Run's arguments are; a single-pass range is copied first, the
// others are referred to. Each reaches `p4` as the file arguments.
TEST(Where, PathsAsBracedListSpanOrAnyRange) {
  StandIn p4({.steps = {CopyInput{.toFile = "arguments"}}});
  const p4::P4 client({.executable = p4.executable()});
  const std::vector<std::string> strings = {"//depot/a.c", "//depot/b.c"};
  const std::vector<std::string_view> views = {"//depot/a.c", "//depot/b.c"};
  const char* pointers[] = {"//depot/a.c", "//depot/b.c"};
  const std::list<std::string> list(strings.begin(), strings.end());
  const struct {
    const char* name;
    std::function<p4::WhereResult()> where;
  } cases[] = {
      {"braced list",
       [&] {
         return p4::Where(client, {"//depot/a.c", "//depot/b.c"});
       }},
      {"span<const string>",
       [&] { return p4::Where(client, std::span<const std::string>(strings)); }},
      {"vector<string>", [&] { return p4::Where(client, strings); }},
      {"vector<string_view>, with options", [&] { return p4::Where(client, views, {}); }},
      {"const char* array", [&] { return p4::Where(client, pointers); }},
      {"a temporary vector",
       [&] {
         return p4::Where(client, std::vector<std::string>{"//depot/a.c", "//depot/b.c"});
       }},
      {"list<string>", [&] { return p4::Where(client, list); }},
      {"a single-pass range of temporaries",
       [&] { return p4::Where(client, runnertest::Copies{&strings}); }},
      {"ArgumentsView", [&] { return p4::Where(client, p4::ArgumentsView(strings)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p4::WhereResult where = c.where();
    EXPECT_FALSE(where.err) << where.err.text();
    const std::vector<std::string> argv = p4.argv();
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"-G", "-x", "-", "where"}));
    EXPECT_EQ(standin::readFile(p4.file("arguments")), "//depot/a.c\n//depot/b.c\n");
  }
}

}  // namespace

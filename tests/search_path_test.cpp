// SPDX-License-Identifier: MIT
// The search path: path cleaning and the lookup of a program.
//
// POSIX only, the whole file: the search of PATH as POSIX does it: ':' separators, execute bits and
// symbolic links.
#ifndef _WIN32
#include "process/posix/search_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/standin.h"

namespace {

using p4::detail::lookPath;
using standin::TempDir;
using standin::writeFile;

// Checks path cleaning on plain strings, then program lookup against real files in temporary
// directories. The lookup takes the search path as an argument, so PATH itself is never changed.
// The current directory does matter, because empty and relative elements resolve against it, so
// both lookup tests switch into a temporary directory before they call it.
TEST(SearchPath, cleanPath) {
  // In "a/b/../../.." the first two ".." cancel b and a, and the third has nothing left to cancel,
  // so it stays; after a leading "/" it is dropped.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/tmp/x/./y//z/..//p4", "/tmp/x/y/p4"},
      {"a//b", "a/b"},
      {"./p4", "p4"},
      {"a/../p4", "p4"},
      {"a/b/../../..", ".."},
      {"../a/./b", "../a/b"},
      {"/../p4", "/p4"},
      {"/", "/"},
      {"", "."},
      {"a/", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(p4::detail::cleanPath(c.in), c.out);
  }
}

const char notFound[] = "exec: \"p4\": executable file not found in $PATH";

TEST(SearchPath, lookPath) {
  TempDir root;
  // dir: a directory named p4; noexec: a p4 without execute bits; exec: the
  // real one; link: a symbolic link to it; other: execute bit for others only.
  for (const char* sub : {"dir", "dir/p4", "noexec", "exec", "link", "other"})
    ASSERT_EQ(mkdir(root.file(sub).c_str(), 0755), 0) << sub;
  writeFile(root.file("noexec/p4"), "#!/bin/sh\n", 0644);
  writeFile(root.file("exec/p4"), "#!/bin/sh\n", 0755);
  // Mode 0601 gives the owner no execute bit.
  writeFile(root.file("other/p4"), "#!/bin/sh\n", 0601);
  ASSERT_EQ(symlink(root.file("exec/p4").c_str(), root.file("link/p4").c_str()), 0);
  // Used below as a search path element, so the lookup tries dir/dangling/p4.
  ASSERT_EQ(symlink(root.file("missing").c_str(), root.file("dir/dangling").c_str()), 0);
  const std::string r = root.path();

  // In the "cleaned" case exec/x does not exist, so the path must be cleaned as text before the
  // file is looked up.
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::string found;  // empty: not found
  } cases[] = {
      {"unset", std::nullopt, ""},
      {"empty", "", ""},
      {"only colons, no p4 here", ":::", ""},
      {"nowhere", r + "/missing:" + r + "/noexec", ""},
      {"directory and no-exec skipped", r + "/dir:" + r + "/noexec:" + r + "/exec", r + "/exec/p4"},
      {"first of two wins", r + "/exec:" + r + "/link", r + "/exec/p4"},
      {"symbolic link followed, link path kept", r + "/link", r + "/link/p4"},
      {"dangling link skipped", r + "/dir/dangling:" + r + "/exec", r + "/exec/p4"},
      {"execute bit of others suffices", r + "/other", r + "/other/p4"},
      {"cleaned", r + "/exec/./x//y/../../", r + "/exec/p4"},
      {"relative element, cleaned", "./dir/../exec/", "exec/p4"},
  };
  // The root holds no p4 directly, so ":::" finds nothing.
  standin::ScopedCwd inside(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> view;
    // Unset stays nullopt, distinct from an empty string.
    if (c.path) view = *c.path;
    p4::detail::LookupResult got = lookPath("p4", view);
    EXPECT_EQ(got.path, c.found);
    EXPECT_EQ(got.err.text(), c.found.empty() ? notFound : "");
  }
}

TEST(SearchPath, emptyElementIsCurrentDirectory) {
  TempDir cwd, other;
  writeFile(cwd.file("p4"), "#!/bin/sh\n", 0755);
  standin::ScopedCwd inside(cwd.path());
  // The empty element comes first, last and in the middle; other holds no p4.
  for (std::string path :
       {std::string(":") + other.path(), other.path() + ":", other.path() + "::x"}) {
    SCOPED_TRACE(path);
    p4::detail::LookupResult got = lookPath("p4", path);
    EXPECT_FALSE(got.err) << got.err.text();
    EXPECT_EQ(got.path, "p4");
  }
}

}  // namespace

#endif  // _WIN32

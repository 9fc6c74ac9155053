// SPDX-License-Identifier: MIT
// The child's environment: the entries passed on, and the changes made.
#include "process/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(Environment, firstOfEachName) {
  struct Case {
    const char* name;
    std::vector<std::string_view> in;
    std::vector<std::string_view> out;
  } cases[] = {
    {"first entry of a name wins", {"X=a", "Y=1", "X=b"}, {"X=a", "Y=1"}},
    {"kept at the first entry's place",
     {"A=1", "X=a", "B=2", "X=b", "C=3"},
     {"A=1", "X=a", "B=2", "C=3"}},
    {"name ends at the first =", {"X=a=b", "X==c"}, {"X=a=b"}},
    {"empty entries dropped", {"", "X=a", ""}, {"X=a"}},
    {"entries without = kept, even repeated", {"junk", "X=a", "junk"}, {"junk", "X=a", "junk"}},
    {"empty value is still a name", {"X=", "X=b"}, {"X="}},
#if defined(_WIN32)
    {"names compare without case", {"x=1", "X=2", "Path=a", "PATH=b"}, {"x=1", "Path=a"}},
    {"a leading = is part of the name",
     {"=C:=C:\\ws", "=D:=D:\\", "=C:=E:"},
     {"=C:=C:\\ws", "=D:=D:\\"}},
#else
    {"names are case-sensitive", {"x=1", "X=2"}, {"x=1", "X=2"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p4::detail::firstOfEachName(c.in), c.out);
  }
}

// Removal applies to the incoming entries before anything is set, so a name in both lists ends up
// set. A bare A without = counts as the name A for both changes, while AB=1 and B=A do not match
// it. With A=1 coming in, setting D=1, C=1, D=2, A=2 replaces A where it stands, then adds D at
// its first place with its last value, then C.
TEST(Environment, changedEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    p4::EnvironmentChanges changes;
    std::vector<std::string> out;
  } cases[] = {
      {"set replaces at its place", {"A=1", "B=2"}, {.set = {"A=9"}}, {"A=9", "B=2"}},
      {"set adds at the end", {"A=1"}, {.set = {"C=3", "D="}}, {"A=1", "C=3", "D="}},
      {"a later entry of a name wins", {"A=1"}, {.set = {"C=1", "A=2", "C=2"}}, {"A=2", "C=2"}},
      {"set drops the later entries of its name",
       {"A=1", "B=2", "A=3", "A"},
       {.set = {"A=9"}},
       {"A=9", "B=2"}},
      {"new names in the order they first appear",
       {"A=1"},
       {.set = {"D=1", "C=1", "D=2", "A=2"}},
       {"A=2", "D=2", "C=1"}},
      {"removed, then set", {"A=1", "B=2"}, {.set = {"A=5"}, .unset = {"A", "B"}}, {"A=5"}},
      {"removal matches whole names", {"AB=1", "A", "B=A"}, {.unset = {"A"}}, {"AB=1", "B=A"}},
      {"removing what is not there", {"A=1"}, {.unset = {"Z"}}, {"A=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p4::detail::changedEnvironment(c.in, c.changes), c.out);
  }
}

}  // namespace

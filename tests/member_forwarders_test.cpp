// SPDX-License-Identifier: MIT
// The deprecated member spellings of the form and where helpers: each
// overload of P4::FetchForm, P4::SaveForm, P4::DeleteForm and P4::Where
// still runs what its free function runs.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/standin.h"

namespace {

// The old spellings are what this test calls: their warning is silenced
// here alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

TEST(MemberForwarders, EachOldSpellingRunsTheFreeFunctionsCommand) {
  standin::StandIn p4({.steps = {standin::CopyInput{.toFile = "input"}}});
  const p4::P4 client({.executable = p4.executable()});
  const std::vector<std::string> strings = {"-f"};
  const std::vector<std::string_view> views = {"-f"};
  const std::vector<std::string> paths = {"//depot/a.c"};
  // The form carries a "code" entry that formBytes lacks: the save rows expect only the "Label"
  // pair on the command's input, so SaveForm has to leave "code" out of what it marshals.
  const p4::Dict form = fixture::dictOf({{"Label", "rel"}, {"code", "stat"}});
  const std::string formBytes = p4::Marshal(fixture::dictOf({{"Label", "rel"}})).bytes;
  // Flags go between the mode and the name: "-f" comes after "-o" and before "rel".
  const std::vector<std::string> fetch = {"-G", "label", "-o", "-f", "rel"};
  // No name among these arguments: the form arrives as input instead.
  const std::vector<std::string> save = {"-G", "label", "-i", "-f"};
  const std::vector<std::string> remove = {"-G", "label", "-d", "-f", "rel"};
  const struct {
    const char* name;
    // The closures capture the test's locals by reference, so they may only run inside this test
    // body.
    std::function<void()> call;
    std::vector<std::string> command;  // after argv[0]
    // Rows that leave this out expect the command to have received empty input.
    std::string input{};
  } cases[] = {
      {"FetchForm, braced list", [&] { (void)client.FetchForm("label", "rel", {"-f"}); }, fetch},
      {"FetchForm, span",
       [&] { (void)client.FetchForm("label", "rel", std::span<const std::string>(strings)); },
       fetch},
      {"FetchForm, range", [&] { (void)client.FetchForm("label", "rel", views); }, fetch},
      {"FetchForm, defaults", [&] { (void)client.FetchForm("label"); }, {"-G", "label", "-o"}},
      {"SaveForm, braced list", [&] { (void)client.SaveForm("label", form, {"-f"}); }, save,
       formBytes},
      {"SaveForm, span",
       [&] { (void)client.SaveForm("label", form, std::span<const std::string>(strings)); }, save,
       formBytes},
      {"SaveForm, range", [&] { (void)client.SaveForm("label", form, views); }, save, formBytes},
      {"DeleteForm, braced list", [&] { (void)client.DeleteForm("label", "rel", {"-f"}); }, remove},
      {"DeleteForm, span",
       [&] { (void)client.DeleteForm("label", "rel", std::span<const std::string>(strings)); },
       remove},
      {"DeleteForm, range", [&] { (void)client.DeleteForm("label", "rel", views); }, remove},
      {"Where", [&] { (void)client.Where(paths); }, {"-G", "-x", "-", "where"}, "//depot/a.c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    // Read right after the call, before the next row runs the same executable.
    const std::vector<std::string> argv = p4.argv();
    // Ends the test here, since begin() + 1 on an empty vector would step past its end.
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), c.command);
    EXPECT_EQ(standin::readFile(p4.file("input")), c.input);
  }
  // What the members give is the free functions' answer.
  EXPECT_EQ(client.FetchForm("label", "rel").err, p4::ErrNoForm);
  // An empty name is an error for DeleteForm, while the table's FetchForm("label") omits the name
  // and still runs "label -o".
  EXPECT_EQ(client.DeleteForm("label", "").err.text(), "forms: name is empty");
}

#pragma GCC diagnostic pop

}  // namespace

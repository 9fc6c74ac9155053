// The demo stand-in's change forms and argument files, through the
// library, as a program writing records back uses them.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/marshal_bytes.h"
#include "support/standin.h"

namespace {

using p4::Dict;
using p4::Value;

class DemoTest : public testing::Test {
 protected:
  standin::ScopedEnv path_{"PATH", std::string(DEMO_P4_DIR) + ":/usr/bin:/bin"};
  p4::P4 client_ = p4::NewP4();

  // The record itself, not a copy: a Message views its bytes.
  const Dict& only(const p4::RunResult& r) {
    static const Dict none;
    EXPECT_TRUE(r.results.has_value()) << r.err.text();
    if (!r.results || r.results->size() != 1) {
      ADD_FAILURE() << "not one record";
      return none;
    }
    return r.results->front();
  }
};

TEST_F(DemoTest, ChangeForms) {
  Dict fresh = only(client_.Run({"change", "-o"}));
  EXPECT_EQ(fresh.findString("Change"), "new");
  EXPECT_EQ(fresh.findString("Status"), "new");
  EXPECT_EQ(fresh.findString("Client"), "demo-ws");
  EXPECT_EQ(fresh.find("Files0"), nullptr);

  Dict submitted = only(client_.Run({"change", "-o", "12"}));
  EXPECT_EQ(submitted.findString("Change"), "12");
  EXPECT_EQ(submitted.findString("User"), "ana");
  EXPECT_EQ(submitted.findString("Date"), "2023/11/17 05:46:40");
  EXPECT_EQ(submitted.findString("Description"), "Update the README; retire the notes.\n");
  EXPECT_EQ(p4::NumberedValues(submitted, "Files"),
            (p4::List{"//depot/main/README\t# edit", "//depot/main/docs/notes.txt\t# delete"}));

  p4::RunResult unknown = client_.Run({"change", "-o", "99"});
  EXPECT_EQ(unknown.err.text(), "exit status 1");
  Dict unknownRecord = only(unknown);
  std::optional<p4::Message> message = p4::MessageOf(unknownRecord);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->severity, p4::Severity::Failed);
  EXPECT_EQ(message->text, "Change 99 unknown.\n");
}

TEST_F(DemoTest, ChangeFormsRoundTrip) {
  const struct {
    const char* name;
    std::vector<std::string> fetch;
    std::string_view answer;
  } cases[] = {
      {"existing change", {"change", "-o", "12"}, "Change 12 updated."},
      {"new change", {"change", "-o"}, "Change 14 created."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dict form = only(client_.Run(c.fetch));
    form.insert("Description", "Edited through the library.\n");
    auto [bytes, err] = p4::Marshal(form);
    ASSERT_FALSE(err);
    p4::RunResult saved = client_.Run({"change", "-i"}, {.input = bytes});
    EXPECT_FALSE(saved.err) << saved.err.text();
    Dict answer = only(saved);
    std::optional<p4::Message> message = p4::MessageOf(answer);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->severity, p4::Severity::Info);
    EXPECT_EQ(message->text, c.answer);
  }
}

TEST_F(DemoTest, ChangeInputThatIsNoFormIsAnErrorRecord) {
  using namespace fixture;
  const std::string form = dict(str("Change") + str("new") + str("Description") + str("x\n"));
  const struct {
    const char* name;
    std::string input;
    std::string_view problem;
  } cases[] = {
      {"nothing", "", "Standard input holds no marshal dictionary."},
      {"text", "Change: new\n", "Standard input holds no marshal dictionary."},
      {"a list", list(1, str("Change")), "Standard input holds no marshal dictionary."},
      {"cut in a string", form.substr(0, 9), "Standard input holds no marshal dictionary."},
      {"cut in a length", form.substr(0, 3), "Standard input holds no marshal dictionary."},
      // The decoder takes a Dict cut between pairs as the pairs so far.
      {"cut between pairs", form.substr(0, 20), "Missing required field 'Description'."},
      {"no description", dict(str("Change") + str("new")), "Missing required field 'Description'."},
      {"no change", dict(str("Description") + str("x\n")), "Missing required field 'Change'."},
      {"a value not text", dict(str("Change") + i32(12) + str("Description") + str("x\n")),
       "Every field and value must be text."},
      {"nested too deep", std::string(3000, '['), "Standard input holds no marshal dictionary."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p4::RunResult r = client_.Run({"change", "-i"}, {.input = c.input});
    EXPECT_EQ(r.err.text(), "exit status 1");
    Dict answer = only(r);
    std::optional<p4::Message> message = p4::MessageOf(answer);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->severity, p4::Severity::Failed);
    EXPECT_EQ(message->text, "Error in change form.\n" + std::string(c.problem) + "\n");
  }
}

TEST_F(DemoTest, ArgumentsFromStandardInput) {
  p4::RunResult r = client_.Run(
      {"-x", "-", "files"}, {.input = "//depot/main/README\n\n//depot/nope\r\n//depot/rel/..."});
  ASSERT_TRUE(r.results);
  p4::SplitResults split = p4::SplitMessages(std::move(*r.results));
  ASSERT_EQ(split.data.size(), 2u);
  EXPECT_EQ(split.data[0].findString("depotFile"), "//depot/main/README");
  EXPECT_EQ(split.data[1].findString("depotFile"), "//depot/rel/1.0/README");
  ASSERT_EQ(split.warnings.size(), 1u);
  EXPECT_EQ(p4::MessageOf(split.warnings[0])->text, "//depot/nope - no such file(s).\n");
}

// The README shows each of its example programs whole and the output it
// prints against the demo stand-in; both must be exactly what is built and
// what it prints.
TEST_F(DemoTest, TheReadmeExamplesRunAsShown) {
  const struct {
    const char* source;
    const char* executable;
    std::string_view line;  // a line the output must hold
  } cases[] = {
      {EDIT_CHANGE_SOURCE, EDIT_CHANGE_EXE, "Change 12 updated.\n"},
      {UNICODE_CLIENT_SOURCE, UNICODE_CLIENT_EXE, "charset utf8, program nightly-report\n"},
  };
  std::optional<std::string> readme = standin::readFile(README);
  ASSERT_TRUE(readme);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::optional<std::string> source = standin::readFile(c.source);
    ASSERT_TRUE(source);
    EXPECT_NE(readme->find("```cpp\n" + *source + "```\n"), std::string::npos)
        << "the README does not show the program as it is";

    std::FILE* pipe = popen(c.executable, "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(readme->find("```text\n" + out + "```\n"), std::string::npos)
        << "the README does not show this output:\n"
        << out;
  }
}

}  // namespace

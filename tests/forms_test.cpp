// SPDX-License-Identifier: MIT
// The form helpers against the demo stand-in, through a stand-in that
// records the command line and the bytes of standard input before it hands
// both on to the demo: what SaveForm sends is decoded here and compared with
// what FetchForm gave.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/heap.h"
#include "support/marshal_bytes.h"
#include "support/standin.h"

namespace {

using p4::Dict;
using p4::List;
using p4::Value;

class FormsTest : public testing::Test {
 protected:
  // Keeps its standard input in input.bin and runs the demo on it.
  standin::StandIn wrapper_{
      {.steps = {standin::CopyInput{.toFile = "input.bin"},
                 standin::RunProgram{
                     .program = std::string(DEMO_P4_DIR "/") + standin::StandIn::executableName(),
                     .inputFile = "input.bin"}}}};
  p4::P4 client_{p4::Settings{.executable = wrapper_.executable()}};

  // The arguments after the global option -G.
  std::vector<std::string> command() const {
    std::vector<std::string> argv = wrapper_.argv();
    EXPECT_GE(argv.size(), 2u);
    EXPECT_EQ(argv[1], "-G");
    return {argv.begin() + 2, argv.end()};
  }

  // The one dictionary the last run read on standard input.
  Dict received() const {
    std::optional<std::string> bytes = standin::readFile(wrapper_.file("input.bin"));
    EXPECT_TRUE(bytes);
    p4::InputBuffer buffer(bytes.value_or(""));
    auto [value, err] = p4::Unmarshal(buffer);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(buffer.unreadLength(), 0u);
    return value.isDict() ? value.asDict() : Dict();
  }
};

// The text of the one message of a reply.
std::string replyText(const p4::RunResult& r) {
  if (!r.results || r.results->size() != 1) return "not one record: " + std::string(r.err.text());
  std::optional<p4::Message> message = p4::MessageOf(r.results->front());
  return message ? std::string(message->text) : "not a message";
}

// The index of a key that is `base` and one index, or nullopt.
std::optional<std::uint32_t> indexIn(std::string_view key, std::string_view base) {
  if (!key.starts_with(base) || key.size() == base.size()) return std::nullopt;
  std::uint32_t i = 0;
  auto [end, ec] = std::from_chars(key.data() + base.size(), key.data() + key.size(), i);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return i;
}

// What `p4` must have read: every field of the fetched form as it was, but
// `code` left out, `scalar` changed, and the list of `base` exactly `list`
// from index 0.
void expectSent(const Dict& fetched, const Dict& sent, const std::string& scalar,
                const std::string& value, const std::string& base, const List& list) {
  EXPECT_EQ(sent.find("code"), nullptr);
  EXPECT_EQ(sent.findString(scalar), value);
  std::size_t numbered = 0;
  for (const Dict::Entry& e : sent) {
    std::string_view key = e.key.asString();
    SCOPED_TRACE(key);
    if (std::optional<std::uint32_t> i = indexIn(key, base); i && !base.empty()) {
      ASSERT_LT(*i, list.size());
      EXPECT_EQ(e.value, list[*i]);
      ++numbered;
    } else if (key != scalar) {
      ASSERT_NE(fetched.find(key), nullptr);
      EXPECT_EQ(e.value, *fetched.find(key));
    }
  }
  EXPECT_EQ(numbered, base.empty() ? 0 : list.size());
  for (const Dict::Entry& e : fetched) {
    std::string_view key = e.key.asString();
    if (key != "code" && (base.empty() || !indexIn(key, base))) {
      EXPECT_NE(sent.find(key), nullptr) << key << " was not sent";
    }
  }
}

// Every kind: fetch, change a scalar field, set a list field grown, then
// shrunk to fewer entries, then emptied, saving after each step.
TEST_F(FormsTest, RoundTripOfEveryKind) {
  const struct {
    const char* kind;
    const char* name;
    std::string scalar, value;
    std::string base;  // a list field, or none
    std::string_view reply;
  } cases[] = {
      {"change", "12", "Description", "Edited.\n", "Files", "Change 12 updated."},
      {"change", "", "Description", "A new one.\n", "Files", "Change 14 created."},
      {"client", "demo-ws", "Root", "/build/ws", "View", "Client demo-ws saved."},
      {"client", "build-ws", "Owner", "bo", "AltRoots", "Client build-ws saved."},
      {"label", "rel-1.0", "Description", "Release 1.0.\n", "View", "Label rel-1.0 saved."},
      {"branch", "main-rel-1.0", "Options", "locked", "View", "Branch main-rel-1.0 saved."},
      {"user", "ana", "Email", "ana@example.com", "Reviews", "User ana saved."},
      {"job", "job000001", "Status", "closed", "", "Job job000001 saved."},
  };
  const List lists[] = {List{"//depot/a/...", "//depot/b/...", "//depot/c/..."},
                        List{"//depot/only/..."}, List()};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name);
    auto [form, messages, err] = p4::FetchForm(client_, c.kind, c.name);
    ASSERT_FALSE(err) << err.text();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form.findString("code"), "stat");
    const Dict fetched = form;
    form.insert(c.scalar, c.value);
    for (const List& list : lists) {
      SCOPED_TRACE(std::to_string(list.size()) + " entries");
      if (!c.base.empty()) p4::SetNumberedValues(form, c.base, list);
      p4::RunResult saved = p4::SaveForm(client_, c.kind, form);
      EXPECT_FALSE(saved.err) << saved.err.text();
      EXPECT_EQ(replyText(saved), c.reply);
      EXPECT_EQ(command(), (std::vector<std::string>{c.kind, "-i"}));
      expectSent(fetched, received(), c.scalar, c.value, c.base, list);
    }
  }
}

// The command lines: the arguments after the action's flag, the name last;
// an empty name is left out of a fetch.
TEST_F(FormsTest, CommandLines) {
  (void)p4::FetchForm(client_, "client");
  EXPECT_EQ(command(), (std::vector<std::string>{"client", "-o"}));
  (void)p4::FetchForm(client_, "label", "rel-1.0", {"-t", "template"});
  EXPECT_EQ(command(), (std::vector<std::string>{"label", "-o", "-t", "template", "rel-1.0"}));
  auto [form, messages, err] = p4::FetchForm(client_, "user");
  ASSERT_FALSE(err) << err.text();
  p4::RunResult saved = p4::SaveForm(client_, "user", form, {"-f"});
  EXPECT_EQ(command(), (std::vector<std::string>{"user", "-i", "-f"}));
  EXPECT_EQ(replyText(saved), "User demo saved.");

  p4::RunResult deleted = p4::DeleteForm(client_, "label", "rel-1.0", {"-f"});
  EXPECT_EQ(command(), (std::vector<std::string>{"label", "-d", "-f", "rel-1.0"}));
  EXPECT_FALSE(deleted.err) << deleted.err.text();
  EXPECT_EQ(replyText(deleted), "Label rel-1.0 deleted.");
  p4::RunResult missing = p4::DeleteForm(client_, "branch", "old");
  EXPECT_EQ(missing.err.text(), "exit status 1");
  EXPECT_EQ(replyText(missing), "Branch 'old' doesn't exist.\n");
}

// The extra arguments may be a braced list, a span or any range of
// arguments, as Run's are, in all three helpers.
TEST_F(FormsTest, ArgumentsAsBracedListSpanOrAnyRange) {
  const std::vector<std::string> strings{"-f"};
  const std::vector<std::string_view> views{"-f"};
  const char* pointers[] = {"-f"};
  const p4::FormResult fetched = p4::FetchForm(client_, "label", "rel-1.0");
  ASSERT_FALSE(fetched.err) << fetched.err.text();
  const Dict& form = fetched.form;
  const struct {
    const char* name;
    std::function<p4::FormResult(std::string_view)> fetch;
    std::function<p4::RunResult()> save;
    std::function<p4::RunResult()> remove;
  } cases[] = {
      {"braced list",
       [&](std::string_view kind) { return p4::FetchForm(client_, kind, "", {"-f"}); },
       [&] { return p4::SaveForm(client_, "label", form, {"-f"}); },
       [&] { return p4::DeleteForm(client_, "label", "rel-1.0", {"-f"}); }},
      {"vector<string>",
       [&](std::string_view kind) { return p4::FetchForm(client_, kind, "", strings); },
       [&] { return p4::SaveForm(client_, "label", form, strings); },
       [&] { return p4::DeleteForm(client_, "label", "rel-1.0", strings); }},
      {"vector<string_view>",
       [&](std::string_view kind) { return p4::FetchForm(client_, kind, "", views, {}); },
       [&] { return p4::SaveForm(client_, "label", form, views, {}); },
       [&] { return p4::DeleteForm(client_, "label", "rel-1.0", views, {}); }},
      {"const char* array",
       [&](std::string_view kind) { return p4::FetchForm(client_, kind, "", pointers); },
       [&] { return p4::SaveForm(client_, "label", form, pointers); },
       [&] { return p4::DeleteForm(client_, "label", "rel-1.0", pointers); }},
      {"span<const string>",
       [&](std::string_view kind) {
         return p4::FetchForm(client_, kind, "", std::span<const std::string>(strings));
       },
       [&] { return p4::SaveForm(client_, "label", form, std::span<const std::string>(strings)); },
       [&] {
         return p4::DeleteForm(client_, "label", "rel-1.0", std::span<const std::string>(strings));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)c.fetch("user");
    EXPECT_EQ(command(), (std::vector<std::string>{"user", "-o", "-f"}));
    p4::RunResult saved = c.save();
    EXPECT_EQ(command(), (std::vector<std::string>{"label", "-i", "-f"}));
    EXPECT_EQ(replyText(saved), "Label rel-1.0 saved.");
    p4::RunResult deleted = c.remove();
    EXPECT_EQ(command(), (std::vector<std::string>{"label", "-d", "-f", "rel-1.0"}));
    EXPECT_EQ(replyText(deleted), "Label rel-1.0 deleted.");
  }
}

// A kind or a name that `p4` would take as an option, a delete without a
// name, and file arguments beside the form SaveForm sends: each is refused
// before anything starts, naming what it refuses.
TEST(Forms, RefusedBeforeAnythingStarts) {
  standin::StandIn p4;
  const p4::P4 client({.executable = p4.executable()});
  const std::vector<std::string> paths{"//depot/a"};
  const Dict form = fixture::dictOf({{"Label", "rel"}});
  const std::string dash = "forms: name begins with \"-\"";
  const std::string kindDash = "forms: kind begins with \"-\"";
  const struct {
    const char* name;
    std::function<p4::RunResult()> run;
    std::string err;
  } cases[] = {
      {"a fetch of a name beginning with -",
       [&] {
         p4::FormResult fetched = p4::FetchForm(client, "client", "-t");
         return p4::RunResult{fetched.messages, fetched.err, fetched.outcome};
       },
       dash},
      {"a delete of a name beginning with -",
       [&] { return p4::DeleteForm(client, "client", "-f"); }, dash},
      {"a delete of an empty name", [&] { return p4::DeleteForm(client, "client", ""); },
       "forms: name is empty"},
      {"a fetch of a kind beginning with -",
       [&] {
         p4::FormResult fetched = p4::FetchForm(client, "-x", "ws");
         return p4::RunResult{fetched.messages, fetched.err, fetched.outcome};
       },
       kindDash},
      {"a save of a kind beginning with -", [&] { return p4::SaveForm(client, "-x", form); },
       kindDash},
      {"a delete of a kind beginning with -", [&] { return p4::DeleteForm(client, "-c", "ws"); },
       kindDash},
      {"a save with file arguments",
       [&] { return p4::SaveForm(client, "label", form, {}, {.fileArguments = paths}); },
       "forms: SaveForm takes no fileArguments, the form is its standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p4::RunResult r = c.run();
    EXPECT_EQ(r.err.text(), c.err);
    EXPECT_EQ(r.err.kind(), p4::ErrorKind::settingRefused);
    EXPECT_EQ(r.results, p4::Results{});
    EXPECT_FALSE(r.outcome.started);
    EXPECT_TRUE(r.failed());
  }
  EXPECT_FALSE(p4.ran());
}

// A form-out trigger's message comes before the form; the messages keep it,
// the form is found all the same.
TEST_F(FormsTest, FetchWithATriggerMessageBeforeTheForm) {
  const p4::P4 triggered(
      {.environment = {.set = {"DEMO_P4_FORM_OUT_MESSAGE=Checked by a trigger."}},
       .executable = wrapper_.executable()});
  p4::FormResult fetched = p4::FetchForm(triggered, "client", "demo-ws");
  auto& [form, messages, err] = fetched;
  ASSERT_FALSE(err) << err.text();
  EXPECT_FALSE(fetched.failed());
  EXPECT_EQ(fetched.outcome.exitCode, 0);
  EXPECT_EQ(fetched.outcome.gravestSeverity, p4::Severity::info);
  EXPECT_EQ(form.findString("Client"), "demo-ws");
  ASSERT_EQ(messages.size(), 1u);
  std::optional<p4::Message> message = p4::MessageOf(messages[0]);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->severity, p4::Severity::info);
  EXPECT_EQ(message->text, "Checked by a trigger.");
}

// A fetch the stand-in refuses gives its message and the run's error.
TEST_F(FormsTest, FetchOfAFormTheStandInRefuses) {
  const struct {
    const char* kind;
    const char* name;
    std::string_view message;
  } cases[] = {
      {"change", "99", "Change 99 unknown.\n"},
      {"label", "",
       "Usage: label -o name | label -i [-f] | label -d [-f] name\n"
       "Missing/wrong number of arguments.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    p4::FormResult fetched = p4::FetchForm(client_, c.kind, c.name);
    auto& [form, messages, err] = fetched;
    EXPECT_EQ(err.text(), "exit status 1");
    EXPECT_TRUE(fetched.failed());
    EXPECT_EQ(fetched.outcome.exitCode, 1);
    EXPECT_TRUE(form.empty());
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(p4::MessageOf(messages[0]));
    EXPECT_EQ(p4::MessageOf(messages[0])->severity, p4::Severity::failed);
    EXPECT_EQ(p4::MessageOf(messages[0])->text, c.message);
  }
}

// Without a form among the records, and without an error of the run, the
// error says so; an error of the run comes first.
TEST(Forms, FetchWithoutAForm) {
  using fixture::record;
  const std::string note = record({{"code", "info"}, {"data", "Nothing to show."}});
  // A form whose output ends before its closing byte: the record so far,
  // at exit status 0.
  std::string cutForm = record({{"code", "stat"}, {"Client", "ws"}, {"View0", "//depot/..."}});
  cutForm.pop_back();
  const struct {
    const char* name;
    standin::Behaviour behaviour;
    std::string_view err;
    std::size_t messages;
  } cases[] = {
      {"a message alone", {.stdoutBytes = note}, p4::ErrNoForm.text(), 1},
      {"nothing at all", {}, p4::ErrNoForm.text(), 0},
      {"a form cut short", {.stdoutBytes = cutForm}, p4::ErrNoForm.text(), 1},
      {"an exit status", {.stdoutBytes = note, .exitStatus = 1}, "exit status 1", 1},
      {"standard error",
       {.stdoutBytes = note, .stderrBytes = "no such kind\n"},
       "no such kind\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::StandIn p4(c.behaviour);
    p4::FormResult fetched = p4::FetchForm(p4::P4({.executable = p4.executable()}), "spec", "x");
    auto& [form, messages, err] = fetched;
    EXPECT_EQ(err.text(), c.err);
    if (c.err == p4::ErrNoForm.text()) {
      EXPECT_EQ(err, p4::ErrNoForm);
    }
    EXPECT_TRUE(fetched.failed());
    EXPECT_TRUE(fetched.outcome.started);
    EXPECT_EQ(fetched.outcome.exitCode, c.behaviour.exitStatus);
    EXPECT_TRUE(form.empty());
    EXPECT_EQ(messages.size(), c.messages);
  }
}

// The records of Run share a chunk of storage; the form and messages given
// are copies that keep none of it.
TEST_F(FormsTest, TheFetchedFormKeepsNoRunStorageAlive) {
  std::size_t before = heap::inUse();
  p4::FormResult fetched = p4::FetchForm(client_, "change", "12");
  ASSERT_FALSE(fetched.err) << fetched.err.text();
  EXPECT_LT(heap::inUse() - before, std::size_t{64} << 10);
}

TEST_F(FormsTest, SaveOfAFormTheStandInRefuses) {
  auto [form, messages, err] = p4::FetchForm(client_, "client", "demo-ws");
  ASSERT_FALSE(err) << err.text();
  const struct {
    const char* name;
    std::function<void(Dict&)> edit;
    std::string_view reply;
  } cases[] = {
      {"a field it does not know", [](Dict& f) { f.insert("Bogus", "x"); },
       "Unknown field name 'Bogus'."},
      {"a list field without an index", [](Dict& f) { f.insert("View", "x"); },
       "Unknown field name 'View'."},
      {"its name missing", [](Dict& f) { f.erase("Client"); }, "Missing required field 'Client'."},
      {"a value not text", [](Dict& f) { f.insert("Root", std::int32_t{1}); },
       "Field 'Root' is not text."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dict edited = form;
    c.edit(edited);
    p4::RunResult saved = p4::SaveForm(client_, "client", edited);
    EXPECT_EQ(saved.err.text(), "exit status 1");
    EXPECT_EQ(replyText(saved), "Error in client form.\n" + std::string(c.reply) + "\n");
  }
}

// A form the encoder refuses starts nothing.
TEST(Forms, SaveOfAFormThatCannotBeMarshaled) {
  standin::StandIn p4;
  Dict form = fixture::dictOf({{"Client", "ws"}, {List{"a list"}, "as a key"}});
  p4::RunResult saved = p4::SaveForm(p4::P4({.executable = p4.executable()}), "client", form);
  EXPECT_EQ(saved.err, p4::ErrMarshal);
  ASSERT_TRUE(saved.results);
  EXPECT_TRUE(saved.results->empty());
  EXPECT_FALSE(p4.ran());
}

}  // namespace

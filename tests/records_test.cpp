// SPDX-License-Identifier: MIT
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/marshal_bytes.h"

namespace {

using fixture::dictOf;
using p4::Dict;
using p4::List;
using p4::Severity;
using p4::Value;

// Checks lookups in a Dict by text, by Value and by type, the sorting of records into messages and
// data, and the reading and writing of fields numbered by suffix. Most tests walk a table whose
// rows hold references to records, many of them constants shared by several tests, so a test that
// changes a record works on a copy. Several expected results fix order as well as content: split
// records keep their stream order, and rewritten numbered fields come after the fields left alone.
const std::string kLongKey = "a key longer than fourteen bytes";

// Small Dicts are searched entry by entry, wide ones through their index.
Dict keysOfEveryKind(int padding) {
  // The explicit length 3 keeps the zero byte and the "b" in the key; built from the bare literal,
  // the string would end after "a".
  Dict d = dictOf({{"code", "stat"},
                   {kLongKey, "long"},
                   {std::string("a\0b", 3), "zero byte"},
                   {Value(), "none"},
                   {std::int32_t{0}, "int 0"},
                   {1.5, "float"}});
  // Padding goes in after the six keys under test, so the same lookups run on a Dict of 6 entries
  // and on one of 46.
  for (int i = 0; i < padding; ++i) d.insert("pad" + std::to_string(i), i);
  return d;
}

TEST(Records, FindByTextAgreesWithFindByValue) {
  for (int padding : {0, 40}) {
    SCOPED_TRACE(padding);
    Dict d = keysOfEveryKind(padding);
    const Dict& cd = d;
    const char* pointer = "code";
    std::string owned = kLongKey;

    // These compare the returned pointers, so both lookups must reach the same entry, not just
    // equal values.
    EXPECT_EQ(cd.find("code"), cd.find(Value("code")));
    EXPECT_EQ(cd.find(pointer), cd.find(Value("code")));
    EXPECT_EQ(cd.find(owned), cd.find(Value(kLongKey)));
    EXPECT_EQ(cd.find(std::string_view(kLongKey))->asString(), "long");
    EXPECT_EQ(cd.find(std::string_view("a\0b", 3))->asString(), "zero byte");
    // "a" is the part of the key "a\0b" before its zero byte. A search that compared text only up
    // to a zero byte would find it here.
    EXPECT_EQ(cd.find("a"), nullptr);
    EXPECT_EQ(cd.find(std::string_view(kLongKey).substr(1)), nullptr);
    // Arguments that are not text still look up the keys they convert to.
    EXPECT_EQ(cd.find(nullptr)->asString(), "none");
    EXPECT_EQ(cd.find(0)->asString(), "int 0");
    EXPECT_EQ(cd.find(1.5)->asString(), "float");
    // The text "0" and the int32 0 are different keys, though they print alike; only the int32 is
    // in the Dict.
    EXPECT_EQ(cd.find("0"), nullptr);

    *d.find("code") = Value("changed");
    // The pointer from the non-const find leads into the Dict itself, so the assignment above is
    // visible through cd, which refers to the same object.
    EXPECT_EQ(cd.find("code")->asString(), "changed");
  }
}

TEST(Records, TypedLookups) {
  Dict d = dictOf({{"text", "stat"},
                   {"number", std::int32_t{7}},
                   {"float", 7.0},
                   {"none", Value()},
                   {"list", List{"x"}}});
  // A field of another kind and a missing field give the same empty result. Nothing is converted:
  // the float 7.0 is not an int32, and the int32 7 is not text.
  const struct {
    const char* key;
    std::optional<std::string_view> string;
    std::optional<std::int32_t> int32;
  } cases[] = {
      {"text", "stat", std::nullopt},        {"number", std::nullopt, 7},
      {"float", std::nullopt, std::nullopt}, {"none", std::nullopt, std::nullopt},
      {"list", std::nullopt, std::nullopt},  {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.findString(c.key), c.string);
    EXPECT_EQ(d.findInt32(c.key), c.int32);
  }
}

// The shapes `p4 -G` gives: a describe record, error records of each
// severity, info records with and without a severity.
const Dict kDescribe = dictOf({{"code", "stat"},
                               {"change", "12"},
                               {"desc", "Update the README.\n"},
                               {"depotFile0", "//depot/main/README"},
                               {"action0", "edit"},
                               {"rev0", "3"},
                               {"depotFile1", "//depot/main/docs/notes.txt"},
                               {"action1", "delete"},
                               {"rev1", "2"}});
const Dict kNoSuchFile = dictOf({{"code", "error"},
                                 {"data", "//depot/nope - no such file(s).\n"},
                                 {"severity", std::int32_t{2}},
                                 {"generic", std::int32_t{17}}});
const Dict kUsage = dictOf({{"code", "error"},
                            {"data", "Usage: fstat file...\n"},
                            {"severity", std::int32_t{3}},
                            {"generic", std::int32_t{1}}});
const Dict kFatal = dictOf({{"code", "error"},
                            {"data", "Connect to server failed.\n"},
                            {"severity", std::int32_t{4}},
                            {"generic", std::int32_t{38}}});
// The severity here is the text "3", and there is no data or generic field. The expected message
// is still a failed one, with generic 0 and empty text.
const Dict kBareError = dictOf({{"code", "error"}, {"severity", "3"}});
const Dict kUpdated =
    dictOf({{"code", "info"}, {"data", "Change 12 updated."}, {"level", std::int32_t{0}}});
// Severity 0 is present here and gives Severity::empty, whereas kUpdated has no severity field and
// gives Severity::info.
const Dict kEmptyInfo =
    dictOf({{"code", "info"}, {"data", "nothing"}, {"severity", std::int32_t{0}}, {"generic", 0}});
// Without a "code" field a record is no message, even when it carries data and a severity.
const Dict kNoCode = dictOf({{"data", "looks like a message"}, {"severity", std::int32_t{3}}});

TEST(Records, Messages) {
  const struct {
    const char* name;
    const Dict& record;
    std::optional<p4::Message> message;
  } cases[] = {
      {"describe record", kDescribe, std::nullopt},
      {"no such file", kNoSuchFile,
       p4::Message{Severity::warning, 17, "//depot/nope - no such file(s).\n"}},
      {"usage error", kUsage, p4::Message{Severity::failed, 1, "Usage: fstat file...\n"}},
      {"fatal", kFatal, p4::Message{Severity::fatal, 38, "Connect to server failed.\n"}},
      {"error without int32 fields", kBareError, p4::Message{Severity::failed, 0, ""}},
      {"info without severity", kUpdated, p4::Message{Severity::info, 0, "Change 12 updated."}},
      {"info of severity empty", kEmptyInfo, p4::Message{Severity::empty, 0, "nothing"}},
      {"no code", kNoCode, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<p4::Message> got = p4::MessageOf(c.record);
    // This must be an ASSERT: the comparisons below dereference both optionals, and the check on
    // got alone would not cover an empty expected message.
    ASSERT_EQ(got.has_value(), c.message.has_value());
    if (!got) continue;
    EXPECT_EQ(got->severity, c.message->severity);
    EXPECT_EQ(got->generic, c.message->generic);
    EXPECT_EQ(got->text, c.message->text);
  }
}

TEST(Records, SplitMessagesKeepsStreamOrderPerKind) {
  // kNoSuchFile appears twice, so a split that merged equal records would come out one warning
  // short.
  p4::Results results{kUpdated, kDescribe,  kNoSuchFile, kUsage,
                      kNoCode,  kEmptyInfo, kFatal,      kNoSuchFile};
  p4::SplitResults split = p4::SplitMessages(std::move(results));
  // Data takes what MessageOf finds no message in, including the record without a code.
  EXPECT_EQ(split.data, (p4::Results{kDescribe, kNoCode}));
  EXPECT_EQ(split.info, (p4::Results{kUpdated, kEmptyInfo}));
  EXPECT_EQ(split.warnings, (p4::Results{kNoSuchFile, kNoSuchFile}));
  // Failed and fatal records share one list, in stream order and not by severity. In the same way
  // info above holds both the info and the empty severity.
  EXPECT_EQ(split.errors, (p4::Results{kUsage, kFatal}));
}

// A filelog record of one file with three revisions; the second has no
// integration records.
const Dict kFilelog = dictOf({{"code", "stat"},
                              {"depotFile", "//depot/rel/1.0/README"},
                              {"rev0", "3"},
                              {"rev1", "2"},
                              {"rev2", "1"},
                              {"how0,0", "branch from"},
                              {"file0,0", "//depot/main/README"},
                              {"how0,1", "copy from"},
                              {"file0,1", "//depot/dev/README"},
                              {"how2,0", "add into"}});

// Items are pushed one at a time, so the result is a flat List for any number of strings, none
// included.
List strings(std::initializer_list<const char*> items) {
  List l;
  for (const char* s : items) l.push_back(s);
  return l;
}

// For two-level keys the first number picks the inner List and the second the place in it:
// "how0,1" is item 1 of List 0. The filelog has "how0,..." and "how2,0" but nothing for 1, so an
// empty List stands there and the outer positions still match the revision numbers.
TEST(Records, NumberedFields) {
  // B1 is missing, so gathering ends after B0 and never reaches B2. Neither "B01" nor "B1x" counts
  // as index 1.
  const Dict gaps = dictOf({{"B0", "zero"},
                            {"B2", "two"},
                            {"B01", "leading zero"},
                            {"B1x", "not an index"},
                            {"B", "no index"}});
  // The key md10 can be read as index 10 of "md" or as index 0 of "md1". Gathering "md" yields md0
  // and md1 and ends at the missing md2; gathering "md1" yields md10 alone.
  const Dict digitBase = dictOf({{"md0", "a"}, {"md1", "b"}, {"md10", "c"}});
  const Dict attributes = dictOf({{"attr-tag0", "an attribute named tag0"}});
  // The record has two entries, so index 999999 is out of reach. Filling the gap up to it would
  // make a million mostly empty Lists from one small record.
  const Dict farIndex = dictOf({{"how0,0", "first"}, {"how999999,0", "far"}});
  constexpr auto one = p4::NumberedValues;
  constexpr auto two = p4::NumberedLists;
  const struct {
    const char* name;
    // Both functions have this signature, so one table can serve the one-level and the two-level
    // reading.
    List (*gather)(const Dict&, std::string_view);
    const Dict& record;
    const char* base;
    List expected;
  } cases[] = {
      // A List of one List is written List{Value(inner)}: List{inner} alone
      // is a copy of `inner`.
      {"describe files", one, kDescribe, "depotFile",
       strings({"//depot/main/README", "//depot/main/docs/notes.txt"})},
      {"describe revisions", one, kDescribe, "rev", strings({"3", "2"})},
      {"no such field", one, kDescribe, "digest", List()},
      {"filelog revisions", one, kFilelog, "rev", strings({"3", "2", "1"})},
      {"two-level keys are not one-level", one, kFilelog, "how", List()},
      {"stops at the first gap", one, gaps, "B", strings({"zero"})},
      {"a base ending in a digit reads its own keys", one, digitBase, "md1", strings({"c"})},
      {"and its keys look like a shorter base's", one, digitBase, "md", strings({"a", "b"})},
      {"attribute names are taken as indexes", one, attributes, "attr-tag",
       strings({"an attribute named tag0"})},
      {"filelog integrations", two, kFilelog, "how",
       List{strings({"branch from", "copy from"}), List(), strings({"add into"})}},
      {"filelog files", two, kFilelog, "file",
       List{Value(strings({"//depot/main/README", "//depot/dev/README"}))}},
      {"one-level keys are not two-level", two, kFilelog, "rev", List()},
      {"describe has none", two, kDescribe, "how", List()},
      {"indexes beyond the record's size are passed over", two, farIndex, "how",
       List{Value(strings({"first"}))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.gather(c.record, c.base), c.expected);
  }
}

// Setting a list removes every key of its base and one index, whatever the
// number and gaps of the old ones, and adds the new ones from 0 after the
// other fields, which stay as they are.
TEST(Records, SetNumberedValues) {
  // View0, View1 and View3 are the keys to replace, with a gap at 2. "View", "View01", "View1,0"
  // and "Views0" only resemble them and must survive.
  const Dict form = dictOf({{"code", "stat"},
                            {"View0", "a"},
                            {"View1", "b"},
                            {"View3", "d"},
                            {"View", "no index"},
                            {"View01", "leading zero"},
                            {"View1,0", "two-level"},
                            {"Views0", "another base"},
                            {"Root", "/ws"}});
  // With base "md" both keys count as numbered, 1 and 10, and both go. With base "md1" only md10
  // goes, as index 0, and md1 stays because it has no number after its base.
  const Dict digitBase = dictOf({{"md1", "b"}, {"md10", "index 0 of md1, or 10 of md"}});
  const std::vector<Value> untouched = {"code", "View", "View01", "View1,0", "Views0", "Root"};
  const struct {
    const char* name;
    const Dict& record;
    const char* base;
    List values;
    std::vector<Value> keys;  // after the call, in order
  } cases[] = {
      {"grown",
       form,
       "View",
       strings({"x", "y", "z", "w", "v"}),
       {"code", "View", "View01", "View1,0", "Views0", "Root", "View0", "View1", "View2", "View3",
        "View4"}},
      {"shrunk, the gap's stale index gone",
       form,
       "View",
       strings({"x"}),
       {"code", "View", "View01", "View1,0", "Views0", "Root", "View0"}},
      {"emptied", form, "View", List(), untouched},
      {"a new field",
       form,
       "AltRoots",
       strings({"/alt"}),
       {"code", "View0", "View1", "View3", "View", "View01", "View1,0", "Views0", "Root",
        "AltRoots0"}},
      {"a base ending in a digit takes its shorter base's keys",
       digitBase,
       "md",
       strings({"x"}),
       {"md0"}},
      {"and its own", digitBase, "md1", List(), {"md1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dict d = c.record;
    p4::SetNumberedValues(d, c.base, c.values);
    std::vector<Value> keys;
    for (const Dict::Entry& e : d) keys.push_back(e.key);
    // Comparing vectors checks the order of the entries too: the survivors in their old order,
    // then the new keys from 0 upwards.
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(p4::NumberedValues(d, c.base), c.values);
    // Every key that is not one of the new ones holds its old value.
    for (std::size_t i = 0; i + c.values.size() < c.keys.size(); ++i) {
      // The new keys stand last, so in the grown case, with 11 keys of which 5 are new, the first
      // 6 are looked at.
      SCOPED_TRACE(c.keys[i].asString());
      ASSERT_NE(c.record.find(c.keys[i]), nullptr);
      EXPECT_EQ(*d.find(c.keys[i]), *c.record.find(c.keys[i]));
    }
  }
}

// In a record wide enough for an index, the fields left after a list shrinks
// are still found, and so are the new numbered keys.
TEST(Records, SetNumberedValuesInAWideRecord) {
  Dict d;
  for (int i = 0; i < 200; ++i) {
    // The two kinds of field alternate, so removing the Files fields shifts nearly all the Other
    // fields. An index still holding the old positions would miss them.
    d.insert("Files" + std::to_string(i), "file " + std::to_string(i));
    d.insert("Other" + std::to_string(i), std::int32_t{i});
  }
  p4::SetNumberedValues(d, "Files", strings({"a", "b"}));
  // From 400 entries the 200 Files fields go, and 2 new ones join the 200 Other fields.
  ASSERT_EQ(d.size(), 202u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(d.findInt32("Other" + std::to_string(i)), i);
  EXPECT_EQ(d.findString("Files1"), "b");
  EXPECT_EQ(d.find("Files2"), nullptr);
  EXPECT_EQ(p4::NumberedValues(d, "Files"), strings({"a", "b"}));
}

}  // namespace

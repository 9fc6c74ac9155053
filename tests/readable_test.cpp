// SPDX-License-Identifier: MIT
// Texts for people: the names of the enumerations, and values, errors and
// outcomes written with operator<<.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "support/marshal_bytes.h"

namespace {

using p4::Dict;
using p4::List;
using p4::Value;

template <class T>
std::string written(const T& item) {
  std::ostringstream out;
  out << item;
  return out.str();
}

// Every enumerator has a name of its own, so that a value added without
// one shows; a value outside the enumeration has none.
template <class Enum>
void expectEveryNameDistinct(int last) {
  std::set<std::string_view> names;
  // Counts from 0 to last inclusive, so the enumerators must be contiguous and start at 0.
  for (int i = 0; i <= last; ++i) {
    const std::string_view name = p4::NameOf(static_cast<Enum>(i));
    EXPECT_FALSE(name.empty()) << i;
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // Appending a named enumerator makes this fail until the caller passes the new last one.
  EXPECT_EQ(p4::NameOf(static_cast<Enum>(last + 1)), "");
}

TEST(Readable, names) {
  expectEveryNameDistinct<p4::ErrorKind>(static_cast<int>(p4::ErrorKind::other));
  expectEveryNameDistinct<p4::Severity>(static_cast<int>(p4::Severity::fatal));
  expectEveryNameDistinct<p4::Kind>(static_cast<int>(p4::Kind::dict));
  EXPECT_EQ(p4::NameOf(p4::ErrorKind::settingRefused), "settingRefused");
  EXPECT_EQ(p4::NameOf(p4::ErrorKind::exitStatus), "exitStatus");
  EXPECT_EQ(p4::NameOf(p4::Severity::warning), "warning");
  EXPECT_EQ(p4::NameOf(p4::Kind::float64), "float64");
}

TEST(Readable, values) {
  // The length 8 counts bytes after the escapes are resolved: a, 0xff, quote, backslash, line
  // feed, tab, 0x01, z.
  Dict record = fixture::dictOf({{"code", "stat"}, {"data", std::string("a\xff\"\\\n\t\x01z", 8)}});
  record.insert("l", List{std::int32_t{-7}, 1.5, nullptr, List{"x"}, Dict()});
  // The first two sequences are valid UTF-8 and stay as they are. The last two, an encoded
  // surrogate and an overlong slash, are invalid, so each of their bytes is expected as a \x
  // escape. The integer key is written without quotes.
  record.insert(std::int32_t{3}, "\xc3\xbcnicode \xe2\x82\xac \xed\xa0\x80 \xc0\xaf");
  const std::string expected =
      "{\"code\": \"stat\", \"data\": \"a\\xff\\\"\\\\\\n\\t\\x01z\", "
      "\"l\": [-7, 1.5, none, [\"x\"], {}], "
      "3: \"\xc3\xbcnicode \xe2\x82\xac \\xed\\xa0\\x80 \\xc0\\xaf\"}";
  EXPECT_EQ(written(record), expected);
  EXPECT_EQ(written(Value(record)), expected);
  EXPECT_EQ(testing::PrintToString(record), expected) << "GoogleTest prints it so";
  // The explicit length keeps the zero byte; from the bare literal the view would be empty.
  EXPECT_EQ(written(List{1e6, std::string_view("\0", 1)}), "[1e+06, \"\\x00\"]");
  EXPECT_EQ(written(Value()), "none");
}

TEST(Readable, deepNestingIsWrittenWithoutRecursion) {
  constexpr int depth = 1000000;
  Value nested = List{};
  for (int i = 0; i < depth; ++i) {
    List outer;
    // Moved in with push_back because a braced List would copy the nest out of its
    // initializer_list at every level.
    outer.push_back(std::move(nested));
    nested = std::move(outer);
  }
  const std::string text = written(nested);
  // The innermost List plus one per pass makes depth + 1 Lists, each adding "[" and "]": 2 *
  // 1000001 = 2000002 characters.
  EXPECT_EQ(text.size(), 2u * (depth + 1));
  EXPECT_EQ(text.substr(0, 3), "[[[");
}

TEST(Readable, errorsAndOutcomes) {
  EXPECT_EQ(written(p4::Error()), "none");
  EXPECT_EQ(written(p4::ErrParse), "decode \"invalid data\"");
  EXPECT_EQ(written(p4::Error::WithText("a\nb")), "other \"a\\nb\"");
  // The fields not set here keep their defaults, which the expected text shows as "signal: none"
  // and false for both cut flags.
  p4::Outcome outcome{.started = true,
                      .exitCode = 1,
                      .outputError = p4::ErrUnknownCode,
                      .gravestSeverity = p4::Severity::warning,
                      .gravestText = "//depot/nope - no such file(s).\n"};
  EXPECT_EQ(written(outcome),
            "{started: true, exitCode: 1, signal: none, outputCut: false, lastRecordCut: false, "
            "outputError: decode \"unknown code\", gravestSeverity: warning, "
            "gravestText: \"//depot/nope - no such file(s).\\n\"}");
  // 7 is no named severity, so the number itself is written; the comma in the search makes sure
  // nothing follows the digit.
  outcome.gravestSeverity = static_cast<p4::Severity>(7);
  EXPECT_NE(written(outcome).find("gravestSeverity: 7,"), std::string::npos);
}

}  // namespace

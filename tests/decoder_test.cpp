// SPDX-License-Identifier: MIT
#include "marshal/decoder.h"

#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/colliding_keys.h"
#include "support/failing_calloc.h"
#include "support/marshal_bytes.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::Error;
using p4::List;
using p4::Value;

const std::string kCodeStat = dict(str("code") + str("stat"));
const std::string kLongPath = "//depot/main/src/component12/file_00042.cpp";

struct Case {
  const char* name;
  std::string bytes;
  Value expected;
  Error err;
  std::string remainder;
};

// What one decode of each of these bytes gives.
std::vector<Case> outcomeCases() {
  return {
      {"empty buffer", "", Value(), Error(), ""},
      {"one record", kCodeStat, dictOf({{"code", "stat"}}), Error(), ""},
      {"none then more", "Nrest", Value(), Error(), "rest"},
      {"end code then more", std::string("\0x", 2), Value(), Error(), "x"},
      {"stop at top level", "0", Value(), p4::ErrUnknownCode, ""},
      {"unknown code", "\x78N", Value(), p4::ErrUnknownCode, "N"},
      {"high unknown code", "\xff", Value(), p4::ErrUnknownCode, ""},
      {"empty dict", "{0", Dict(), Error(), ""},
      {"dict at the end", "{", Dict(), Error(), ""},
      {"repeated key keeps the later", dict(str("k") + str("1") + str("k") + str("2")),
       dictOf({{"k", "2"}}), Error(), ""},
      {"zero byte key is none", dict(std::string("\0", 1) + str("v")), dictOf({{Value(), "v"}}),
       Error(), ""},
      {"list", list(2, i32(7) + "N"), List{std::int32_t{7}, Value()}, Error(), ""},
      {"tuple", list(2, i32(7) + "N", '('), List{std::int32_t{7}, Value()}, Error(), ""},
      {"list cut short", list(3, i32(1) + i32(2)), List{std::int32_t{1}, std::int32_t{2}}, Error(),
       ""},
      {"int", i32(-5) + "N", Value(std::int32_t{-5}), Error(), "N"},
      {"int2", i32(-5, 'c'), Value(std::int32_t{-5}), Error(), ""},
      {"int with 2 bytes", "i\x01\x02", Value(std::int32_t{0}), p4::UnexpectedEnd, ""},
      {"int at the end", "i", Value(std::int32_t{0}), p4::EndOfStream, ""},
      {"float", f64(1.5), Value(1.5), Error(), ""},
      {"float with 5 bytes", f64(1.5).substr(0, 6), Value(0.0), p4::ErrParse, ""},
      {"string", str("abc") + "N", Value("abc"), Error(), "N"},
      {"long string", str(kLongPath), Value(kLongPath), Error(), ""},
      {"tstring", str("abc", 't'), Value("abc"), Error(), ""},
      {"unicode passes bytes", str("\xff\xfe", 'u'), Value("\xff\xfe"), Error(), ""},
      {"string shorter than its length", "s" + le32(5) + "abc", Value(""), p4::ErrParse, ""},
      {"empty string at the end", str(""), Value(""), Error(), ""},
      {"string length cut", "s\x01", Value(""), p4::UnexpectedEnd, ""},
      {"negative length", "s" + le32(-1) + "N", Value(""), p4::ErrParse, "N"},
      {"negative count", list(-1, "N"), List(), p4::ErrParse, "N"},
      {"count far beyond the data", list(std::numeric_limits<std::int32_t>::max(), i32(1) + "N"),
       List{std::int32_t{1}, Value()}, Error(), ""},
      {"nested list cut short", list(2, list(2, i32(1))), List{Value(List{std::int32_t{1}})},
       Error(), ""},
      {"value code due at the end", "{" + str("a") + str("1") + str("k"), dictOf({{"a", "1"}}),
       Error(), ""},
      {"stop in value position", "{" + str("a") + str("1") + str("k") + "0", dictOf({{"a", "1"}}),
       p4::ErrUnknownCode, ""},
      {"unknown code nested", "{" + str("a") + str("1") + str("b") + list(1, "xrest"),
       dictOf({{"a", "1"}}), p4::ErrUnknownCode, "rest"},
      {"length field cut nested", "{" + str("a") + str("1") + "s\x01\x02", dictOf({{"a", "1"}}),
       p4::UnexpectedEnd, ""},
      {"length field missing nested", "{" + str("a") + str("1") + "s", dictOf({{"a", "1"}}),
       p4::EndOfStream, ""},
      {"list key", "{" + str("a") + str("1") + list(0, "") + str("v") + "0", dictOf({{"a", "1"}}),
       p4::ErrParse, le32(0) + str("v") + "0"},
      {"dict key", "{" + str("a") + str("1") + "{0" + str("v") + "0", dictOf({{"a", "1"}}),
       p4::ErrParse, "0" + str("v") + "0"},
      {"failing element inside a nested container", list(2, i32(1) + list(2, i32(2) + "i\x01")),
       List{std::int32_t{1}}, p4::UnexpectedEnd, ""},
      {"long strings in nested containers",
       dict(str("k") + list(2, str(kLongPath) + dict(str(kLongPath) + str(kLongPath)))),
       dictOf({{"k", List{kLongPath, dictOf({{kLongPath, kLongPath}})}}}), Error(), ""},
  };
}

TEST(Decoder, OutcomesTable) {
  for (const Case& c : outcomeCases()) {
    SCOPED_TRACE(c.name);
    p4::InputBuffer buffer(c.bytes);
    auto [value, remainder, err] = p4::Unmarshal2(buffer);
    EXPECT_EQ(err, c.err) << err.text();
    EXPECT_EQ(value.kind(), c.expected.kind());
    EXPECT_TRUE(value == c.expected);
    EXPECT_EQ(remainder, c.remainder);
    EXPECT_EQ(buffer.unreadView(), c.remainder);
  }
}

// A value that ends before the bytes do decodes as Unmarshal decodes it; one
// that reaches their end (whole, cut, or failing on the last byte) leaves the
// buffer as it was, to be read again once more bytes have come.
TEST(Decoder, BeforeEndSettlesOnlyWhatEndsBeforeTheBytes) {
  for (auto placement : {p4::detail::Placement::inChunks, p4::detail::Placement::detached}) {
    for (const Case& c : outcomeCases()) {
      SCOPED_TRACE(c.name);
      p4::InputBuffer buffer(c.bytes);
      std::optional<p4::UnmarshalResult> r = p4::detail::unmarshalBeforeEnd(buffer, placement);
      if (c.remainder.empty()) {
        EXPECT_FALSE(r.has_value());
        EXPECT_EQ(buffer.unreadView(), c.bytes);
        continue;
      }
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->retErr, c.err) << r->retErr.text();
      EXPECT_TRUE(r->ret == c.expected);
      EXPECT_EQ(buffer.unreadView(), c.remainder);
    }
  }
}

TEST(Decoder, RecordsBackToBackThenNone) {
  p4::InputBuffer buffer(kCodeStat + dict(str("code") + str("info")));
  EXPECT_TRUE(p4::Unmarshal(buffer).ret == dictOf({{"code", "stat"}}));
  EXPECT_TRUE(p4::Unmarshal(buffer).ret == dictOf({{"code", "info"}}));
  for (int i = 0; i < 2; ++i) {
    auto [value, err] = p4::Unmarshal(buffer);
    EXPECT_TRUE(value.isNone());
    EXPECT_FALSE(err);
  }
}

TEST(Decoder, ValuesOutliveTheBuffer) {
  Value record, text;
  {
    p4::InputBuffer buffer(dict(str("depotFile") + str(kLongPath)) + str(kLongPath + "!"));
    record = p4::Unmarshal(buffer).ret;
    text = p4::Unmarshal(buffer).ret;
  }
  EXPECT_EQ(record.asDict().find("depotFile")->asString(), kLongPath);
  EXPECT_EQ(text.asString(), kLongPath + "!");
}

TEST(Decoder, FloatKeysCompareNumerically) {
  p4::InputBuffer buffer(dict(f64(0.0) + str("first") + f64(-0.0) + str("second") + f64(NAN) +
                              str("n1") + f64(NAN) + str("n2") + i32(1) + str("i") + f64(1.0) +
                              str("f")));
  Dict d = p4::Unmarshal(buffer).ret.asDict();
  ASSERT_EQ(d.size(), 5u);
  const p4::DictEntry& zero = *d.begin();
  EXPECT_TRUE(std::signbit(zero.key.asFloat64()));
  EXPECT_EQ(zero.value.asString(), "second");
  EXPECT_EQ(d.find(Value(std::int32_t{1}))->asString(), "i");
  EXPECT_EQ(d.find(Value(1.0))->asString(), "f");
}

TEST(Decoder, WideRecordReplacesThroughItsIndex) {
  const int keys = 5000;
  std::string body;
  for (int k = 0; k < keys; ++k) body += str("key" + std::to_string(k)) + i32(k);
  body += str("key42") + str("replaced") + str(kLongPath + "-long-key") + str(kLongPath);
  p4::InputBuffer buffer(dict(body));
  auto [value, err] = p4::Unmarshal(buffer);
  ASSERT_FALSE(err);
  const Dict& d = value.asDict();
  ASSERT_EQ(d.size(), keys + 1u);
  EXPECT_EQ(d.find("key42")->asString(), "replaced");
  EXPECT_EQ(d.find("key4999")->asInt32(), 4999);
  EXPECT_EQ(d.find(kLongPath + "-long-key")->asString(), kLongPath);
  EXPECT_EQ(d.find("missing"), nullptr);
}

// Running out of memory while a wide record with a repeated key builds its
// index, as it closes, throws std::bad_alloc and leaves nothing freed twice.
TEST(Decoder, RunningOutOfMemoryInAWideRecordThrowsCleanly) {
#ifndef DEPOTDUMP_TESTS_FAILING_CALLOC
  GTEST_SKIP() << "the sanitizer's allocator replaces calloc";
#else
  // One of the 49 pairs repeats k0. Every value is a List, which owns a block.
  std::string body;
  for (int k = 0; k < 49; ++k) body += str("k" + std::to_string(k == 20 ? 0 : k)) + list(1, i32(k));
  p4::InputBuffer buffer(dict(body));
  failing_calloc::callsUntilFailure = 1;  // the index
  EXPECT_THROW((void)p4::Unmarshal(buffer), std::bad_alloc);
  failing_calloc::callsUntilFailure = 0;
#endif
}

// Keys built to share one chain under an unkeyed hash still decode to one
// entry each, and a repeated one still replaces its earlier entry.
TEST(Decoder, KeysBuiltToCollideDecodeToTheirRecord) {
  const std::vector<std::string> keys = colliding::keys(3000);
  std::string body;
  for (std::size_t k = 0; k < keys.size(); ++k)
    body += str(keys[k]) + i32(static_cast<std::int32_t>(k));
  body += str(keys[7]) + str("replaced");
  p4::InputBuffer buffer(dict(body));
  auto [value, err] = p4::Unmarshal(buffer);
  ASSERT_FALSE(err);
  const Dict& d = value.asDict();
  ASSERT_EQ(d.size(), keys.size());
  std::size_t position = 0;
  for (const p4::DictEntry& e : d) {
    ASSERT_EQ(e.key.asString(), keys[position]) << position;
    const Value* found = d.find(e.key);
    ASSERT_NE(found, nullptr) << position;
    if (position == 7)
      EXPECT_EQ(found->asString(), "replaced");
    else
      EXPECT_EQ(found->asInt32(), static_cast<std::int32_t>(position));
    ++position;
  }
}

// A large container that closes above other values on the scratch stack:
// its block is made from the stack's storage or copied out, and the values
// below it and after it stay intact either way.
TEST(Decoder, LargeContainerAboveOtherValues) {
  struct Shape {
    const char* name;
    int before, inner, after;
    bool longStrings;
  };
  const Shape shapes[] = {
      {"one value below", 1, 6000, 1, false},
      {"more values below than the stack holds inline", 300, 6000, 2, false},
      {"long strings whose bytes outgrow the storage", 2, 6000, 1, true},
      {"more values below than in it", 7000, 6000, 3, false},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string inner;
    List innerList;
    for (int i = 0; i < shape.inner; ++i) {
      if (shape.longStrings) {
        inner += str(kLongPath + std::to_string(i));
        innerList.push_back(kLongPath + std::to_string(i));
      } else {
        inner += i % 3 == 0 ? i32(i) : "N";
        innerList.push_back(i % 3 == 0 ? Value(std::int32_t{i}) : Value());
      }
    }
    std::string outer;
    List expected;
    for (int i = 0; i < shape.before; ++i) outer += i32(i), expected.push_back(std::int32_t{i});
    outer += list(shape.inner, inner);
    expected.push_back(innerList);
    for (int i = 0; i < shape.after; ++i) outer += str("after"), expected.push_back("after");
    const int count = shape.before + 1 + shape.after;
    p4::InputBuffer buffer(dict(str("k") + list(count, outer)));
    auto [value, err] = p4::Unmarshal(buffer);
    ASSERT_FALSE(err);
    EXPECT_TRUE(value == dictOf({{"k", expected}}));
  }
}

// Records with repeated keys decode to exactly what inserting their pairs
// one by one gives: same entries, same order, later keys and values winning.
// Every findable key is found through the index; the largest record's index
// is built partition by partition.
TEST(Decoder, RepeatedKeysMatchInsertion) {
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int keySpace : {5, 40, 300, 5000, 60000}) {
    SCOPED_TRACE(keySpace);
    std::string body;
    Dict expected;
    for (int i = 0; i < 3 * keySpace; ++i) {
      int k = static_cast<int>(next() % keySpace);
      Value key, value(std::int32_t{i});
      std::string bytes;
      switch (k % 4) {
        case 0:
          key = Value("k" + std::to_string(k));
          bytes = str("k" + std::to_string(k));
          break;
        case 1:
          key = Value(kLongPath + std::to_string(k));
          bytes = str(kLongPath + std::to_string(k));
          break;
        case 2:
          key = Value(std::int32_t{k});
          bytes = i32(k);
          break;
        default:
          key = (k % 8 == 3) ? Value(NAN) : Value(k * 0.5);
          bytes = f64((k % 8 == 3) ? NAN : k * 0.5);
          break;
      }
      body += bytes + i32(i);
      expected.insert(key, value);
    }
    p4::InputBuffer buffer(dict(body));
    auto [value, err] = p4::Unmarshal(buffer);
    ASSERT_FALSE(err);
    const Dict& got = value.asDict();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const p4::DictEntry& g = got.begin()[i];
      const p4::DictEntry& e = expected.begin()[i];
      ASSERT_TRUE(g.key == e.key && g.value == e.value) << "entry " << i;
      if (e.key.isFloat64() && std::isnan(e.key.asFloat64())) continue;
      const Value* found = got.find(e.key);
      ASSERT_TRUE(found != nullptr && *found == e.value) << "entry " << i;
    }
    EXPECT_EQ(got.find("missing"), nullptr);
  }
}

// Records of distinct keys that fill their index to two thirds, the most an
// index built at close holds, built partition by partition: probe runs cross
// from one partition into the next and, in some of the records (where
// depends on the process's hash key), from the last into the first. Every
// key is found.
TEST(Decoder, FullestPartitionedIndexFindsEveryKey) {
  const int keys = (1 << 20) / 3 - 100;
  for (int record = 0; record < 4; ++record) {
    SCOPED_TRACE(record);
    const int first = record * keys;
    std::string body;
    for (int k = first; k < first + keys; ++k) body += i32(k) + i32(-k);
    p4::InputBuffer buffer(dict(body));
    auto [value, err] = p4::Unmarshal(buffer);
    ASSERT_FALSE(err);
    const Dict& got = value.asDict();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(keys));
    for (int k = first; k < first + keys; ++k) {
      const Value* found = got.find(Value(std::int32_t{k}));
      ASSERT_TRUE(found != nullptr && found->asInt32() == -k) << "key " << k;
    }
    EXPECT_EQ(got.find(Value(std::int32_t{first + keys})), nullptr);
  }
}

// A wide record made mostly of one repeated key is folded before it closes,
// and the entries stored after that fold stay in place.
TEST(Decoder, RecordOfRepeatedKeysFoldsAsItGrows) {
  std::string body;
  for (int k = 0; k < 20; ++k) body += i32(k) + "N";
  for (int i = 0; i < 20000; ++i) body += "NN";
  body += "N" + i32(7) + str("last") + str("x") + i32(3) + str("three");
  p4::InputBuffer buffer(dict(body));
  auto [value, err] = p4::Unmarshal(buffer);
  ASSERT_FALSE(err);
  Dict expected;
  for (int k = 0; k < 20; ++k) expected.insert(std::int32_t{k}, Value());
  expected.insert(Value(), std::int32_t{7});
  expected.insert("last", "x");
  expected.insert(std::int32_t{3}, "three");
  const Dict& got = value.asDict();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got.begin()[i].key == expected.begin()[i].key &&
                got.begin()[i].value == expected.begin()[i].value)
        << "entry " << i;
  EXPECT_EQ(got.find("last")->asString(), "x");
}

// A long string read in the same pass as an early fold of a wide record's
// repeated keys, with no key repeated after it: the record's pool holds its
// bytes once, and the string reads back.
TEST(Decoder, LongStringBeforeAnEarlyFoldIsPooledOnce) {
  const std::string longText(20, 'v');
  std::string body = str("long") + str(longText);
  Dict expected;
  expected.insert("long", longText);
  for (int k = 0; k < 20; ++k) {
    body += i32(k) + "N";
    expected.insert(std::int32_t{k}, Value());
  }
  // The 4096th entry folds the record: 21 distinct keys and one repeated.
  for (int i = 0; i < 4096 - 21; ++i) body += "NN";
  expected.insert(Value(), Value());
  for (int k = 100; k < 110; ++k) {
    body += i32(k) + "N";
    expected.insert(std::int32_t{k}, Value());
  }
  p4::InputBuffer buffer(dict(body));
  auto [value, err] = p4::Unmarshal(buffer);
  ASSERT_FALSE(err);
  const Dict& got = value.asDict();
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(got.findString("long"), longText);
}

// A wide record of one key repeated throughout, in pairs too long to be
// folded before it closes: its many items of one hash crowd one partition of
// the index, and still fold into one entry.
TEST(Decoder, WideRecordOfOneRepeatedKeyFoldsAtClose) {
  std::string body;
  Dict expected;
  for (int k = 0; k < 20; ++k) {
    body += str("k" + std::to_string(k)) + "N";
    expected.insert("k" + std::to_string(k), Value());
  }
  const int repeats = 300000;
  for (int i = 0; i < repeats; ++i) body += i32(7) + i32(i);
  expected.insert(std::int32_t{7}, std::int32_t{repeats - 1});
  p4::InputBuffer buffer(dict(body + str("last") + "N"));
  expected.insert("last", Value());
  auto [value, err] = p4::Unmarshal(buffer);
  ASSERT_FALSE(err);
  const Dict& got = value.asDict();
  ASSERT_TRUE(got == expected);
  EXPECT_EQ(got.find(std::int32_t{7})->asInt32(), repeats - 1);
  EXPECT_TRUE(got.find("last")->isNone());
}

// A failure deep inside a wide record, after its repeated keys were folded
// early (some by containers closing into it), leaves the record with the
// entries it had completed, folded and found as insertion would have them.
TEST(Decoder, FailureInsideAWideRecordKeepsItsCompletedEntries) {
  std::string body;
  Dict expected;
  for (int k = 0; k < 20; ++k) {
    body += i32(k) + "N";
    expected.insert(std::int32_t{k}, Value());
  }
  body += "NN" + str("early") + str("e");
  expected.insert(Value(), Value());
  expected.insert("early", "e");
  for (int i = 0; i < 100000; ++i) {
    body += i % 50 == 0 ? "N{0" : "NN";
    expected.insert(Value(), i % 50 == 0 ? Value(Dict()) : Value());
  }
  body += str("last") + str(kLongPath) + i32(3) + str("three");
  expected.insert("last", kLongPath);
  expected.insert(std::int32_t{3}, "three");
  std::string failing;  // a wide record of its own, failing after its early fold
  for (int i = 0; i < 100000; ++i) failing += "NN";
  for (auto placement : {p4::detail::Placement::inBuffer, p4::detail::Placement::inChunks}) {
    p4::InputBuffer buffer("{" + body + str("inner") + "{" + failing + "x" + "0N");
    auto [value, err] = p4::detail::unmarshalPlaced(buffer, placement);
    EXPECT_EQ(err, p4::ErrUnknownCode);
    const Dict& got = value.asDict();
    ASSERT_TRUE(got == expected);
    EXPECT_EQ(got.find("inner"), nullptr);
    EXPECT_EQ(got.findString("last"), kLongPath);
    EXPECT_EQ(got.findString("early"), "e");
    EXPECT_EQ(got.find(std::int32_t{3})->asString(), "three");
    EXPECT_TRUE(got.find(Value())->isNone());
  }
}

TEST(Decoder, LargeListKeepsItsStrings) {
  std::string body;
  const int n = 6000;
  for (int i = 0; i < n; ++i) body += str(kLongPath + std::to_string(i));
  p4::InputBuffer buffer(list(n, body) + "N");
  auto [value, err] = p4::Unmarshal(buffer);
  ASSERT_FALSE(err);
  const List& l = value.asList();
  ASSERT_EQ(l.size(), std::size_t{n});
  EXPECT_EQ(l[0].asString(), kLongPath + "0");
  EXPECT_EQ(l[n - 1].asString(), kLongPath + std::to_string(n - 1));
  EXPECT_EQ(buffer.unreadView(), "N");
}

std::string nestedLists(int depth) {
  std::string bytes;
  for (int i = 0; i < depth; ++i) bytes += list(1, "");
  return bytes + "N";
}

TEST(Decoder, NestingIsBounded) {
  {
    p4::InputBuffer buffer(nestedLists(p4::kMaxNestingDepth));
    auto [value, err] = p4::Unmarshal(buffer);
    EXPECT_FALSE(err);
    const Value* v = &value;
    int depth = 0;
    while (v->isList()) {
      ++depth;
      v = &v->asList()[0];
    }
    EXPECT_EQ(depth, p4::kMaxNestingDepth);
  }
  p4::InputBuffer buffer(nestedLists(p4::kMaxNestingDepth + 1) + std::string(1 << 20, '{'));
  auto [value, err] = p4::Unmarshal(buffer);
  EXPECT_EQ(err, p4::ErrParse);
  EXPECT_TRUE(value == List());  // the outermost List, holding nothing completed
}

}  // namespace

// SPDX-License-Identifier: MIT
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "marshal/decoder.h"
#include "support/failing_calloc.h"
#include "support/heap.h"
#include "support/marshal_bytes.h"
#include "values/key_index.h"
#include "values/value_access.h"

namespace {

using p4::Dict;
using p4::Kind;
using p4::List;
using p4::Value;

const std::string kLong = "//depot/main/a/rather/long/path/name.cpp";

TEST(Values, KindsAndScalars) {
  EXPECT_EQ(Value().kind(), Kind::none);
  EXPECT_EQ(Value(std::int32_t{-7}).asInt32(), -7);
  EXPECT_EQ(Value(2.5).asFloat64(), 2.5);
  EXPECT_EQ(Value(std::string("a\0b", 3)).asString(), std::string("a\0b", 3));
  EXPECT_EQ(Value(kLong).asString(), kLong);
  EXPECT_EQ(Value(List{}).kind(), Kind::list);
  EXPECT_EQ(Value(Dict()).kind(), Kind::dict);
  EXPECT_FALSE(Value(std::int32_t{1}) == Value(1.0));  // the kind is part of the value
}

// The integer of an int32 or of a decimal string, as p4 writes its counts
// and times; nothing for every other value.
TEST(Values, DictFindInteger) {
  struct Case {
    Value value;
    std::optional<std::int64_t> integer;
  } cases[] = {
      {"1700200000", 1700200000},
      {"0", 0},
      {"007", 7},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {std::int32_t{-42}, -42},
      {1.0, std::nullopt},
      {nullptr, std::nullopt},
      {List{"1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    Dict record;
    record.insert("fileSize", c.value);
    EXPECT_EQ(record.findInteger("fileSize"), c.integer) << c.value;
    EXPECT_EQ(record.findInteger("missing"), std::nullopt);
  }
}

TEST(Values, DictKeyEqualityAndReplacement) {
  struct Insert {
    Value key;
    const char* value;
  };
  struct Case {
    const char* name;
    std::vector<Insert> inserts;
    std::size_t size;
  };
  const Case cases[] = {
      {"same string twice", {{"k", "1"}, {"k", "2"}}, 1},
      {"int and float one", {{std::int32_t{1}, "i"}, {1.0, "f"}}, 2},
      {"zero and negative zero", {{0.0, "1"}, {-0.0, "2"}}, 1},
      {"NaN keys", {{NAN, "1"}, {NAN, "2"}}, 2},
      {"none twice", {{Value(), "1"}, {Value(), "2"}}, 1},
      {"string and int", {{"1", "s"}, {std::int32_t{1}, "i"}}, 2},
      {"long strings", {{kLong, "1"}, {kLong + "x", "2"}, {kLong, "3"}}, 2},
      {"list keys", {{List{}, "1"}, {List{}, "2"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dict d;
    for (const Insert& in : c.inserts) d.insert(in.key, in.value);
    EXPECT_EQ(d.size(), c.size);
  }
  Dict d;
  EXPECT_TRUE(d.insert(0.0, "first"));
  EXPECT_FALSE(d.insert(-0.0, "second"));
  EXPECT_TRUE(std::signbit(d.begin()->key.asFloat64()));  // the later key is stored
  EXPECT_EQ(d.find(0.0)->asString(), "second");
}

TEST(Values, DictManyKeysStayFindable) {
  Dict d;
  for (int i = 0; i < 3000; ++i) d.insert("key" + std::to_string(i), std::int32_t{i});
  for (int i = 0; i < 3000; i += 7) d.insert("key" + std::to_string(i), std::int32_t{-i});
  ASSERT_EQ(d.size(), 3000u);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(d.find("key" + std::to_string(i))->asInt32(), i % 7 == 0 ? -i : i);
  Dict copy = d;
  EXPECT_TRUE(copy == d);
  EXPECT_EQ(copy.find("key2999")->asInt32(), 2999);
}

// An insertion that runs out of memory while it grows the index leaves the
// Dict as it was: the key is not stored, so it cannot be stored twice later.
TEST(Values, DictInsertThatRunsOutOfMemoryStoresNothing) {
#ifndef DEPOTDUMP_TESTS_FAILING_CALLOC
  GTEST_SKIP() << "the sanitizer's allocator replaces calloc";
#else
  Dict d;
  for (int i = 0; i < 32; ++i) d.insert("k" + std::to_string(i), std::int32_t{i});
  failing_calloc::callsUntilFailure = 1;  // the 33rd key grows the index
  EXPECT_THROW(d.insert("k32", std::int32_t{32}), std::bad_alloc);
  failing_calloc::callsUntilFailure = 0;
  EXPECT_EQ(d.size(), 32u);
  EXPECT_TRUE(d.insert("k32", std::int32_t{32}));
  EXPECT_EQ(d.size(), 33u);
  EXPECT_EQ(d.find("k32")->asInt32(), 32);
#endif
}

bool hasIndex(const Dict& d) {
  const p4::detail::Block* b = p4::detail::ValueAccess::block(const_cast<Dict&>(d));
  return b != nullptr && b->index != nullptr;
}

// A record of the key "code", the key "B<nans - 1>,0" and `nans` NaN keys:
// at most two findable keys, the rest of it keys that equal no key.
std::string nanKeyedRecord(int nans) {
  using namespace fixture;
  std::string body =
      str("code") + str("stat") + str("B" + std::to_string(nans - 1) + ",0") + str("last");
  for (int i = 0; i < nans; ++i) body += f64(NAN) + i32(i);
  return body;
}

// Past the small size every Dict has an index, whatever kinds its keys are,
// however it was made: without one every lookup scans the whole record.
TEST(Values, DictEveryWideDictHasAnIndex) {
  using namespace fixture;
  const std::size_t wide = p4::detail::kLinearLookupMax + 1;
  const std::string nanRecord = dict(nanKeyedRecord(static_cast<int>(wide)));
  auto decoded = [](const std::string& bytes) {
    p4::InputBuffer buffer(bytes);
    return std::move(p4::Unmarshal(buffer).ret.asDict());
  };
  auto nested = [&](const std::string& bytes) {
    p4::InputBuffer buffer(dict(str("inner") + bytes));
    return std::move(p4::Unmarshal(buffer).ret.asDict().find("inner")->asDict());
  };
  struct Case {
    const char* name;
    std::function<Dict()> make;
  };
  const Case cases[] = {
      {"decoded", [&] { return decoded(nanRecord); }},
      {"decoded detached",
       [&] {
         p4::InputBuffer buffer(nanRecord);
         return std::move(
             p4::detail::unmarshalPlaced(buffer, p4::detail::Placement::detached).ret.asDict());
       }},
      {"decoded into chunks",
       [&] {
         p4::InputBuffer buffer(nanRecord);
         return std::move(
             p4::detail::unmarshalPlaced(buffer, p4::detail::Placement::inChunks).ret.asDict());
       }},
      {"decoded, nested", [&] { return nested(nanRecord); }},
      {"decoded, cut short",
       [&] {
         p4::InputBuffer buffer(nanRecord.substr(0, nanRecord.size() - 3));
         return std::move(p4::Unmarshal(buffer).ret.asDict());
       }},
      {"decoded, findable keys only",
       [&] {
         std::string body;
         for (std::size_t i = 0; i < wide; ++i) body += str("k" + std::to_string(i)) + i32(1);
         return decoded(dict(body));
       }},
      {"inserted NaN keys",
       [&] {
         Dict d;
         d.insert("code", "stat");
         for (std::size_t i = 1; i < wide; ++i) d.insert(NAN, std::int32_t{1});
         return d;
       }},
      {"copy constructed",
       [&] {
         const Dict source = decoded(nanRecord);
         return Dict(source);
       }},
      {"copy assigned",
       [&] {
         const Dict source = decoded(nanRecord);
         Dict d;
         d = source;
         return d;
       }},
      {"copied within a Value",
       [&] {
         const Value source(decoded(nanRecord));
         Value copy(source);
         return std::move(copy.asDict());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dict d = c.make();
    ASSERT_GE(d.size(), wide - 1);
    EXPECT_EQ(hasIndex(d), d.size() >= wide);
  }
}

// A record of a few findable keys among many NaN keys is looked up, and its
// numbered fields read, through its index like any other wide record.
TEST(Values, DictFindableKeysAmongNaNKeys) {
  using namespace fixture;
  const int nans = 2000;
  p4::InputBuffer buffer(dict(nanKeyedRecord(nans) + str("code") + str("again")));
  Dict d = p4::Unmarshal(buffer).ret.asDict();
  ASSERT_EQ(d.size(), nans + 2u);
  EXPECT_EQ(d.find("code")->asString(), "again");
  EXPECT_EQ(d.find("missing"), nullptr);
  EXPECT_EQ(d.find(NAN), nullptr);
  List numbered = p4::NumberedLists(d, "B");
  ASSERT_EQ(numbered.size(), static_cast<std::size_t>(nans));
  EXPECT_EQ(numbered[nans - 1].asList().size(), 1u);
  EXPECT_TRUE(numbered[0].asList().empty());
  EXPECT_TRUE(Dict(d) == d);
}

// The keys of a Dict in iteration order.
std::vector<Value> keysOf(const Dict& d) {
  std::vector<Value> keys;
  for (const p4::DictEntry& e : d) keys.push_back(e.key);
  return keys;
}

// Erasing takes out the one entry of its key and keeps the others in their
// order, each still found with its value: in a small Dict, searched entry by
// entry, and in a wide one, searched through its index.
TEST(Values, DictEraseTable) {
  const std::vector<Value> keys = {"first", kLong, Value(), std::int32_t{0}, NAN, 1.5, "last"};
  const struct {
    const char* name;
    std::function<bool(Dict&)> erase;
    int erased;  // the position of the key erased, or -1
  } cases[] = {
      {"first", [](Dict& d) { return d.erase("first"); }, 0},
      {"middle, long text", [](Dict& d) { return d.erase(kLong); }, 1},
      {"none", [](Dict& d) { return d.erase(nullptr); }, 2},
      {"int32", [](Dict& d) { return d.erase(std::int32_t{0}); }, 3},
      {"float, by a Value", [](Dict& d) { return d.erase(Value(1.5)); }, 5},
      {"last", [](Dict& d) { return d.erase(std::string("last")); }, 6},
      {"missing", [](Dict& d) { return d.erase("firs"); }, -1},
      {"a float equal to no key", [](Dict& d) { return d.erase(0.0); }, -1},
      {"NaN equals no key", [](Dict& d) { return d.erase(NAN); }, -1},
      {"a List equals no key", [](Dict& d) { return d.erase(List{"first"}); }, -1},
  };
  for (int padding : {0, 30}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (padding ? ", wide" : ", small"));
      std::vector<Value> expected = keys;
      expected.insert(expected.begin() + 1, padding, Value());
      for (int i = 0; i < padding; ++i) expected[1 + i] = "pad" + std::to_string(i);
      Dict d;
      for (std::size_t i = 0; i < expected.size(); ++i)
        d.insert(expected[i], static_cast<std::int32_t>(i));
      ASSERT_EQ(hasIndex(d), padding != 0);
      int at = c.erased < 1 ? c.erased : c.erased + padding;
      EXPECT_EQ(c.erase(d), at >= 0);
      const Value erasedKey = at >= 0 ? expected[at] : Value();
      if (at >= 0) expected.erase(expected.begin() + at);
      EXPECT_EQ(keysOf(d), expected);
      for (const p4::DictEntry& e : d) {
        if (p4::detail::isFindableKey(e.key)) {
          EXPECT_EQ(d.find(e.key), &e.value);
        }
      }
      if (at >= 0) {
        EXPECT_EQ(d.find(erasedKey), nullptr);
      }
      EXPECT_TRUE(Dict(d) == d);
    }
  }
}

// A wide Dict erased in several patterns and filled again: after each round
// every key left is found with its own value and no erased one is.
TEST(Values, DictEraseKeepsAWideIndexRight) {
  const int n = 3000;
  auto key = [](int i) { return (i % 2 ? kLong : "k") + std::to_string(i); };
  Dict d;
  for (int i = 0; i < n; ++i) d.insert(key(i), std::int32_t{i});
  std::vector<bool> present(n, true);
  auto check = [&] {
    for (int i = 0; i < n; ++i) {
      const Value* found = d.find(key(i));
      ASSERT_EQ(found != nullptr, present[i]) << i;
      if (found) {
        ASSERT_EQ(found->asInt32(), i) << i;
      }
    }
  };
  const std::vector<std::function<bool(int)>> rounds = {
      [](int i) { return i % 3 == 0; }, [](int i) { return i < 500; },
      [](int i) { return i > 2000 && i % 2; }, [](int) { return true; }};
  for (const auto& erasedInRound : rounds) {
    for (int i = n - 1; i >= 0; --i)
      if (present[i] && erasedInRound(i)) {
        ASSERT_TRUE(d.erase(key(i))) << i;
        present[i] = false;
      }
    check();
    for (int i = 0; i < n; i += 5) {
      d.insert(key(i), std::int32_t{i});
      present[i] = true;
    }
    check();
  }
}

// Keys whose hashes share their home slot, and runs that wrap past the end
// of the index: each entry taken out leaves every other one found at its new
// position. The hashes are chosen, as the process's hash key would not let
// a test choose them.
TEST(Values, IndexRemovalKeepsCollidingRunsUnbroken) {
  // Home slots, in the order entered: a run from slot 63 over 0 to 2, whose
  // keys of home 0 must stay behind a hole at 63; then runs of one home.
  std::vector<std::uint64_t> hashes = {63, 0, 0, 62, 63};
  for (int i = 0; i < 6; ++i) hashes.push_back(60);  // wraps
  for (int i = 0; i < 3; ++i) hashes.push_back(5);
  hashes.push_back(1);
  for (std::size_t erased = 0; erased < hashes.size(); ++erased) {
    SCOPED_TRACE(erased);
    std::vector<p4::DictEntry> entries;
    std::uint64_t* index = p4::detail::buildIndex(nullptr, 0);
    ASSERT_EQ(index[0], 63u);  // 64 slots
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      entries.push_back({"k" + std::to_string(i), Value()});
      p4::detail::addToIndex(index, i, hashes[i]);
    }
    p4::detail::removeFromIndex(index, erased);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(erased));
    std::vector<std::uint64_t> left = hashes;
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(erased));
    for (std::size_t i = 0; i < entries.size(); ++i)
      EXPECT_EQ(p4::detail::findInIndex(index, entries.data(), entries[i].key, left[i]), i);
    EXPECT_EQ(p4::detail::findInIndex(index, entries.data(), "k" + std::to_string(erased),
                                      hashes[erased]),
              p4::detail::kNotFound);
    std::free(index);
  }
}

// Decoded containers keep long strings in their own pool; growing, copying
// and moving values out of them must keep every string intact.
TEST(Values, DecodedContainersCanBeChangedAndCopied) {
  using namespace fixture;
  p4::InputBuffer buffer(dict(str(kLong) + list(2, str(kLong + "1") + str(kLong + "2"))));
  Value decoded = p4::Unmarshal(buffer).ret;
  Dict& d = decoded.asDict();
  List& l = d.find(kLong)->asList();
  for (int i = 0; i < 20; ++i) l.push_back(kLong + "more");
  Value moved = std::move(l[0]);
  for (int i = 0; i < 40; ++i) d.insert(kLong + std::to_string(i), kLong);  // moves `l`
  Value copy = decoded;
  decoded = Value();
  EXPECT_EQ(moved.asString(), kLong + "1");
  const List& cl = copy.asDict().find(kLong)->asList();
  EXPECT_EQ(cl[1].asString(), kLong + "2");
  EXPECT_EQ(cl[21].asString(), kLong + "more");
  EXPECT_EQ(copy.asDict().find(kLong + "39")->asString(), kLong);
}

// The records of a large buffer share storage; each must stay valid on its
// own whatever happens to the buffer and the other records.
TEST(Values, RecordsOfALargeBufferStayIndependent) {
  using namespace fixture;
  std::string stream;
  const int records = 20000;
  for (int i = 0; i < records; ++i)
    stream += dict(str("code") + str("stat") + str("depotFile") + str(kLong + std::to_string(i)) +
                   str("list") + list(1, str(kLong)));
  ASSERT_GT(stream.size(), std::size_t{2} << 20);
  std::vector<Dict> kept;
  {
    p4::InputBuffer buffer(stream);
    for (;;) {
      auto [value, err] = p4::Unmarshal(buffer);
      ASSERT_FALSE(err);
      if (value.isNone()) break;
      kept.push_back(std::move(value.asDict()));
    }
  }
  ASSERT_EQ(kept.size(), std::size_t{records});
  Dict copy = kept[5];
  for (int i = 0; i < 30; ++i) kept[7].insert(std::int32_t{i}, kLong);  // outgrows its storage
  kept.erase(kept.begin() + 10, kept.end() - 10);
  EXPECT_EQ(copy.find("depotFile")->asString(), kLong + "5");
  EXPECT_EQ(kept[7].find("depotFile")->asString(), kLong + "7");
  EXPECT_EQ(kept[7].find(std::int32_t{29})->asString(), kLong);
  EXPECT_EQ(kept.back().find("depotFile")->asString(), kLong + std::to_string(records - 1));
  EXPECT_EQ(kept.back().find("list")->asList()[0].asString(), kLong);
}

// Records may be placed in the consumed bytes of their buffer; appending
// to the buffer afterwards must never write over them.
TEST(Values, RecordsInTheBufferSurviveLaterAppends) {
  using namespace fixture;
  auto record = [](int i) {
    return dict(str("code") + str("stat") + str("n") + i32(i) + str("depotFile") +
                str(kLong + std::to_string(i)));
  };
  auto check = [](const Dict& d, int i) {
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.find("code")->asString(), "stat");
    EXPECT_EQ(d.find("n")->asInt32(), i);
    EXPECT_EQ(d.find("depotFile")->asString(), kLong + std::to_string(i));
  };
  std::vector<Dict> kept;
  int next = 0;
  {
    p4::InputBuffer buffer;
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 300; ++i) buffer.append(record(next + i));
      // Decode all but a few, then append while bytes are unread; then all.
      for (int i = 0; i < (round % 2 == 0 ? 290 : 300); ++i) {
        auto [value, err] = p4::Unmarshal(buffer);
        ASSERT_FALSE(err);
        ASSERT_TRUE(value.isDict());
        kept.push_back(std::move(value.asDict()));
      }
      next = static_cast<int>(kept.size()) + (round % 2 == 0 ? 10 : 0);
      if (round % 2 == 0) {
        for (int i = 0; i < 10; ++i) {
          auto [value, err] = p4::Unmarshal(buffer);
          kept.push_back(std::move(value.asDict()));
        }
        next = static_cast<int>(kept.size());
      }
      EXPECT_TRUE(p4::Unmarshal(buffer).ret.isNone());  // exhausted: the buffer empties
    }
  }
  ASSERT_EQ(kept.size(), 1200u);
  for (int i = 0; i < 1200; ++i) check(kept[i], i);
}

#ifndef NDEBUG
// The accessors read the bytes of one kind as another without checking in
// release builds; Debug builds stop there.
TEST(ValuesDeathTest, WrongKindAccessorsAreCaughtInDebugBuilds) {
  const Value text = kLong;
  const Value number = std::int32_t{1};
  EXPECT_DEATH((void)text.asList(), "isList");
  EXPECT_DEATH((void)number.asDict(), "isDict");
  EXPECT_DEATH((void)number.asString(), "isString");
  EXPECT_DEATH((void)text.asFloat64(), "isFloat64");
  EXPECT_DEATH((void)Value(List{}).asInt32(), "isInt32");
}
#endif

// Only the library can wrap an error text; a caller wrapping one could have
// it freed twice.
static_assert(!std::is_constructible_v<p4::Error, const p4::detail::ErrorRep*>);

// Taking a value from inside the tree that receives it is everyday tree
// surgery: the contents must be taken before the old tree is freed.
TEST(Values, AssignmentFromInsideItself) {
  auto tree = [] {
    Dict inner;
    inner.insert("a", List{kLong, kLong + "2"});
    Dict outer;
    outer.insert("a", Value(std::move(inner)));
    return Value(List{Value(std::move(outer)), kLong});
  };
  struct Case {
    const char* name;
    std::function<Value(Value&)> assign;  // returns what the target holds after
    std::function<Value(const Value&)> expected;
  };
  const Case cases[] = {
      {"value moved from its element", [](Value& v) { return v = std::move(v.asList()[0]); },
       [](const Value& v) { return v.asList()[0]; }},
      {"value copied from its element", [](Value& v) { return v = v.asList()[0]; },
       [](const Value& v) { return v.asList()[0]; }},
      {"list moved from a nested list",
       [](Value& v) {
         List& l = v.asList();
         l = std::move(l[0].asDict().find("a")->asDict().find("a")->asList());
         return Value(l);
       },
       [](const Value& v) {
         return v.asList()[0].asDict().find("a")->asDict().find("a")->asList();
       }},
      {"list copied from a nested list",
       [](Value& v) {
         List& l = v.asList();
         l = l[0].asDict().find("a")->asDict().find("a")->asList();
         return Value(l);
       },
       [](const Value& v) {
         return v.asList()[0].asDict().find("a")->asDict().find("a")->asList();
       }},
      {"dict moved from a nested dict",
       [](Value& v) {
         Dict& d = v.asList()[0].asDict();
         d = std::move(d.find("a")->asDict());
         return Value(d);
       },
       [](const Value& v) { return v.asList()[0].asDict().find("a")->asDict(); }},
      {"dict copied from a nested dict",
       [](Value& v) {
         Dict& d = v.asList()[0].asDict();
         d = d.find("a")->asDict();
         return Value(d);
       },
       [](const Value& v) { return v.asList()[0].asDict().find("a")->asDict(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value v = tree();
    Value expected = c.expected(v);
    EXPECT_TRUE(c.assign(v) == expected);
  }
}

// Small allocations come from glibc's per-thread cache, which its heap
// counters do not see, so this looks at the List's block itself.
TEST(Values, ListEmptyListsAllocateNothing) {
  p4::List reserved;
  reserved.reserve(0);
  p4::List braced(std::initializer_list<Value>{});
  EXPECT_EQ(p4::detail::ValueAccess::block(reserved), nullptr);
  EXPECT_EQ(p4::detail::ValueAccess::block(braced), nullptr);
}

// Long strings of a decoded record live in the record's pool; a move is
// noexcept and so must not copy them into an allocation of their own.
TEST(Values, MovingADecodedStringOutAllocatesNothing) {
  using namespace fixture;
  static_assert(std::is_nothrow_move_constructible_v<Value>);
  static_assert(std::is_nothrow_move_assignable_v<Value>);
  p4::InputBuffer buffer(dict(str("k") + str(kLong) + str("l") + list(1, str(kLong + "1"))));
  Value decoded = p4::Unmarshal(buffer).ret;
  Value& fromDict = *decoded.asDict().find("k");
  Value& fromList = decoded.asDict().find("l")->asList()[0];
  std::size_t before = heap::inUse();
  Value a = std::move(fromDict);
  Value b;
  b = std::move(fromList);
  EXPECT_EQ(heap::inUse(), before);
  decoded = Value();
  EXPECT_EQ(a.asString(), kLong);
  EXPECT_EQ(b.asString(), kLong + "1");
}

// Records share the storage of the buffer they came from; a copy has storage
// of its own, so keeping only copies lets that storage go.
TEST(Values, ACopiedRecordKeepsNoDecodedStorageAlive) {
  using namespace fixture;
  std::string stream;
  for (int i = 0; i < 40000; ++i)
    stream += dict(str("code") + str("stat") + str("depotFile") + str(kLong + std::to_string(i)));
  auto decodeAll = [&stream] {
    std::vector<Dict> records;
    p4::InputBuffer buffer(stream);
    for (Value v = p4::Unmarshal(buffer).ret; v.isDict(); v = p4::Unmarshal(buffer).ret)
      records.push_back(std::move(v.asDict()));
    return records;
  };
  std::size_t base = heap::inUse();
  Dict copied = decodeAll()[7];
  EXPECT_LT(heap::inUse() - base, std::size_t{64} << 10);
  EXPECT_EQ(copied.find("depotFile")->asString(), kLong + "7");
  Dict kept = std::move(decodeAll()[7]);
  EXPECT_GT(heap::inUse() - base, stream.size() / 2);
  EXPECT_EQ(kept.find("depotFile")->asString(), kLong + "7");
}

TEST(Values, DeepNestingIsDestroyedWithoutRecursion) {
  Value v;
  for (int i = 0; i < 1000000; ++i) {
    List l;
    l.push_back(std::move(v));
    v = Value(std::move(l));
  }
  v = Value();  // would overflow the stack if destruction recursed
  EXPECT_TRUE(v.isNone());
}

// A leaf inside `depth` Lists, each holding the next and a string.
Value nested(int depth, Value leaf) {
  Value v = std::move(leaf);
  for (int i = 0; i < depth; ++i) {
    List l;
    l.push_back(std::move(v));
    l.push_back(kLong);
    v = Value(std::move(l));
  }
  return v;
}

// Callers can build values deeper than any stream; every operation on them
// must work without recursion, which would overflow the stack.
TEST(Values, DeepNestingIsHandledWithoutRecursion) {
  constexpr int kDepth = 1000000;
  Value v = nested(kDepth, std::int32_t{1});
  Value copy = v;
  EXPECT_TRUE(copy == v);
  EXPECT_FALSE(nested(kDepth, std::int32_t{2}) == v);
  Dict wrapped;
  wrapped.insert("deep", std::move(copy));
  Dict wrappedCopy = wrapped;
  EXPECT_TRUE(wrappedCopy == wrapped);
}

}  // namespace

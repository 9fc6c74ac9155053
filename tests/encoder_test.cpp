// SPDX-License-Identifier: MIT
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "support/marshal_bytes.h"
#include "support/standin.h"
#include "values/value_access.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::List;
using p4::Value;

// The base pattern has every exponent bit and the top fraction bit set, so the result is a quiet
// NaN for any payload, zero included. Only the low 51 bits of payload are kept. A payload of 1
// with negative set gives 0xfff8000000000001.
double nanWithPayload(std::uint64_t payload, bool negative) {
  std::uint64_t bits = 0x7ff8000000000000ULL | (payload & 0x7ffffffffffffULL);
  if (negative) bits |= 1ULL << 63;
  return std::bit_cast<double>(bits);
}

// Leftover input is not checked here, because the buffer is gone once the result is returned.
p4::UnmarshalResult decode(const std::string& bytes) {
  p4::InputBuffer buffer(bytes);
  return p4::Unmarshal(buffer);
}

// A List nested `depth` deep, built without recursion.
Value nestedLists(int depth) {
  // The innermost list counts as level one, so the loop wraps it depth - 1 times: a depth of 3
  // takes two passes and gives [[[]]]. A depth of 1 or less gives a plain empty list.
  List inner;
  for (int i = 1; i < depth; ++i) {
    List outer;
    // Moving keeps each pass cheap; copying the nest built so far would not do for a depth of a
    // million.
    outer.push_back(std::move(inner));
    inner = std::move(outer);
  }
  return inner;
}

TEST(Encoder, BytesOfEachKind) {
  // The explicit length keeps the zero byte and the b after it; built from the pointer alone, the
  // string would end at a.
  const std::string zeroes("a\0b", 3);
  const std::string longText = "//depot/main/src/component12/file_00042.cpp";
  const struct {
    const char* name;
    Value value;
    std::string bytes;
  } cases[] = {
      {"none", Value(), "N"},
      {"int32", Value(std::int32_t{-2}), i32(-2)},
      {"int32 max", Value(std::numeric_limits<std::int32_t>::max()),
       i32(std::numeric_limits<std::int32_t>::max())},
      {"float64", Value(1.5), f64(1.5)},
      {"negative zero", Value(-0.0), f64(-0.0)},
      {"empty string", Value(""), str("")},
      {"zero bytes", Value(zeroes), str(zeroes)},
      {"long string", Value(longText), str(longText)},
      {"empty list", List(), list(0, "")},
      {"list", List{std::int32_t{7}, Value(), "x"}, list(3, i32(7) + "N" + str("x"))},
      {"empty dict", Dict(), "{0"},
      {"record", dictOf({{"code", "stat"}, {"rev", std::int32_t{3}}}),
       dict(str("code") + str("stat") + str("rev") + i32(3))},
      {"scalar keys", dictOf({{Value(), "n"}, {std::int32_t{1}, "i"}, {2.5, "g"}}),
       dict("N" + str("n") + i32(1) + str("i") + f64(2.5) + str("g"))},
      {"nested", dictOf({{"l", List{Dict()}}, {"d", dictOf({{"k", List()}})}}),
       dict(str("l") + list(1, "{0") + str("d") + dict(str("k") + list(0, "")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bytes, err] = p4::Marshal(c.value);
    EXPECT_FALSE(err);
    EXPECT_EQ(bytes, c.bytes);
    // Text already in the output must survive, with the encoding placed directly after it.
    std::string appended = "prefix";
    EXPECT_FALSE(p4::MarshalAppend(c.value, appended));
    EXPECT_EQ(appended, "prefix" + c.bytes);
  }
}

// Only the overloads are compared with each other here; BytesOfEachKind pins the actual bytes.
TEST(Encoder, ListAndDictFormsMatchTheValueForm) {
  Value record = dictOf({{"code", "stat"}, {"files", List{"a", "b"}}});
  EXPECT_EQ(p4::Marshal(record.asDict()).bytes, p4::Marshal(record).bytes);
  Value files = List{"a", std::int32_t{1}};
  EXPECT_EQ(p4::Marshal(files.asList()).bytes, p4::Marshal(files).bytes);
}

// Random values of every kind the decoder produces. Float keys are never
// whole numbers, so that no Dict holds an int32 key and an equal float64
// key, which Python would take as one key.
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : random_(seed) {}

  // At depth 0 the draw covers only the four scalar cases, which ends the recursion. Containers
  // pass depth - 1 to their elements, so value(5) nests at most five containers.
  Value value(int depth) {
    switch (below(depth > 0 ? 6 : 4)) {
      case 0:
        return Value();
      case 1:
        return Value(int32());
      case 2:
        return Value(float64());
      case 3:
        return Value(string());
      case 4:
        return list(depth);
      default:
        return dict(depth);
    }
  }

 private:
  // n must not be zero. The slight bias of the remainder does not matter for test data.
  std::uint64_t below(std::uint64_t n) { return random_() % n; }

  std::int32_t int32() {
    switch (below(3)) {
      case 0:
        return static_cast<std::int32_t>(below(10));
      case 1:
        return below(2) ? std::numeric_limits<std::int32_t>::min()
                        : std::numeric_limits<std::int32_t>::max();
      default:
        // Going through uint32_t keeps the low 32 bits of the draw, so every int32 pattern can
        // occur, negative ones included.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(random_()));
    }
  }

  double float64() {
    switch (below(6)) {
      case 0:
        return nanWithPayload(random_(), below(2) == 1);
      case 1:
        return below(2) ? -0.0 : 0.0;
      case 2:
        return below(2) ? std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::denorm_min();
      case 3:
        return static_cast<double>(int32());
      default:
        return std::bit_cast<double>(random_() & ~0x7ff0000000000000ULL);  // finite
    }
  }

  double floatKey() {
    if (below(2)) return nanWithPayload(random_(), below(2) == 1);
    // A quarter is exact in binary, so a draw of 7 gives 7.25, which no int32 key can equal.
    return static_cast<double>(below(1000)) + 0.25;
  }

  std::string string() {
    static constexpr std::size_t lengths[] = {0, 1, 13, 14, 15, 40, 300};
    std::string s(lengths[below(std::size(lengths))], '\0');
    // Zero bytes are drawn far more often than chance would give, so that code which stops at a
    // terminator would show up quickly.
    for (char& c : s) c = below(4) == 0 ? '\0' : static_cast<char>(below(256));
    return s;
  }

  // Lists and Dicts are left out because the encoder refuses them as keys. Strings take two of the
  // five draws.
  Value key() {
    switch (below(5)) {
      case 0:
        return Value();
      case 1:
        return Value(static_cast<std::int32_t>(below(50)));
      case 2:
        return Value(floatKey());
      default:
        return Value(string());
    }
  }

  Value list(int depth) {
    List l;
    // The test comes before the decrement, so a draw of 0 adds nothing and the unsigned counter is
    // never used after wrapping.
    for (std::uint64_t i = below(6); i-- > 0;) l.push_back(value(depth - 1));
    return l;
  }

  Value dict(int depth) {
    Dict d;
    // Sometimes wide enough for the hash index.
    std::uint64_t n = below(8) == 0 ? 20 + below(30) : below(6);
    // Keys may repeat, so the Dict can end up with fewer than n entries.
    for (std::uint64_t i = 0; i < n; ++i) d.insert(key(), value(depth - 1));
    return d;
  }

  // Every draw advances this one generator, so adding or removing a draw anywhere changes all the
  // values after it.
  std::mt19937_64 random_;
};

TEST(Encoder, RoundTripsRandomValues) {
  // The fixed seed makes a failure repeatable, but value i depends on the draws before it, so it
  // can be reached only by replaying from the start.
  RandomValues values(0x6d61727368616c21ULL);
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE(i);
    Value v = values.value(5);
    auto [bytes, err] = p4::Marshal(v);
    ASSERT_FALSE(err);
    auto [decoded, decodeErr] = decode(bytes);
    ASSERT_FALSE(decodeErr);
    // NaNs are among the values, so this needs Value equality to accept a NaN and its decoded copy
    // as equal, unlike == on doubles. The byte comparison below also tells 0.0 from -0.0.
    ASSERT_EQ(decoded, v);
    // A decoded value, whose long strings live in its blocks, encodes alike.
    ASSERT_EQ(p4::Marshal(decoded).bytes, bytes);
  }
}

TEST(Encoder, NestingUpToTheDecoderBound) {
  Value deepest = nestedLists(p4::kMaxNestingDepth);
  auto [bytes, err] = p4::Marshal(deepest);
  ASSERT_FALSE(err);
  auto [decoded, decodeErr] = decode(bytes);
  EXPECT_FALSE(decodeErr);
  EXPECT_EQ(decoded, deepest);

  // One level more is what the decoder refuses.
  std::string tooDeep = list(1, "") + bytes;
  // The added header announces one element and the bytes after it supply that element, so the
  // input is well formed and only its depth can be at fault.
  EXPECT_EQ(decode(tooDeep).retErr, p4::ErrParse);
  EXPECT_EQ(p4::Marshal(nestedLists(p4::kMaxNestingDepth + 1)).err, p4::ErrMarshal);
}

// Strings and containers past 2^31 - 1 are faked in the layout: the encoder
// must refuse them from their length alone, before it reads their contents.
struct FakeLengths {
  // One more than the largest int32, yet still within the uint32_t size field that setSize writes.
  static constexpr std::size_t kTooLong = std::size_t{1} << 31;
  // Far shorter than the length claimed for it, so an encoder that read the contents first would
  // run off the end.
  char bytes[16] = {};

  // The slot itself: List's mutable access would take a copy of the bytes.
  static Value& element(Value& list) {
    // The list must have at least one element. The reference points into the list's own block.
    return p4::detail::slots<Value>(p4::detail::ValueAccess::block(list.asList()))[0];
  }
  Value longString() {
    // The fake string sits in the only slot of a List, where element can reach it. It points at
    // this object's bytes, so the FakeLengths must outlive the holder.
    Value holder = List{Value()};
    p4::detail::ValueAccess::setHeapString(element(holder), bytes, kTooLong,
                                           p4::detail::kTagBorrowedString);
    return holder;
  }
  static void forget(Value& holder) { p4::detail::ValueAccess::setNone(element(holder)); }

  template <class Container>
  static void setSize(Container& c, std::size_t n) {
    // Only the count changes, not the storage, so the caller must put the true count back before
    // the container is destroyed.
    p4::detail::ValueAccess::block(c)->size = static_cast<std::uint32_t>(n);
  }
};

TEST(Encoder, RefusesWhatTheDecoderRefusesAndWritesNothing) {
  Value listKey = dictOf({{"ok", "1"}});
  listKey.asDict().insert(List{"a"}, "v");
  Value dictKey = List{"first", dictOf({{"ok", "1"}})};
  dictKey.asList()[1].asDict().insert(Dict(), "v");

  FakeLengths fake;
  Value longString = fake.longString();
  Value longList = List{"x"};
  FakeLengths::setSize(longList.asList(), FakeLengths::kTooLong);
  Value longDict = dictOf({{"k", "v"}});
  FakeLengths::setSize(longDict.asDict(), FakeLengths::kTooLong);
  Value deep = dictOf({{"code", "stat"}, {"deep", nestedLists(p4::kMaxNestingDepth)}});
  Value farTooDeep = nestedLists(1'000'000);

  const struct {
    const char* name;
    const Value& value;
  } cases[] = {
      {"List as a Dict key", listKey},        {"Dict as a Dict key, nested", dictKey},
      {"string of 2^31 bytes", longString},   {"List of 2^31 elements", longList},
      {"Dict of 2^31 entries", longDict},     {"nesting one deeper than the bound", deep},
      {"nesting a million deep", farTooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bytes, err] = p4::Marshal(c.value);
    EXPECT_EQ(err, p4::ErrMarshal);
    EXPECT_EQ(bytes, "");
    std::string out = "kept";
    EXPECT_EQ(p4::MarshalAppend(c.value, out), p4::ErrMarshal);
    EXPECT_EQ(out, "kept");
  }
  EXPECT_EQ(p4::Marshal(longList.asList()).err, p4::ErrMarshal);
  EXPECT_EQ(p4::Marshal(longDict.asDict()).err, p4::ErrMarshal);
  EXPECT_EQ(p4::ErrMarshal.text(), "value cannot be marshalled");

  FakeLengths::forget(longString);
  FakeLengths::setSize(longList.asList(), 1);
  FakeLengths::setSize(longDict.asDict(), 1);
}

#ifndef _WIN32  // POSIX only: the build machine's python3, started through popen
// CPython must read the bytes as the same data: it re-encodes every value
// to the very same bytes, and prints a known record as expected.
std::string runPython(const std::string& script, const std::string& bytes) {
  standin::TempDir dir;
  standin::writeFile(dir.file("check.py"), script);
  standin::writeFile(dir.file("values.bin"), bytes);
  std::string command =
      std::string(PYTHON3) + " " + dir.file("check.py") + " " + dir.file("values.bin") + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  pclose(pipe);
  return out;
}

TEST(Encoder, CPythonReadsTheSameData) {
  const std::string reencode = R"(import io, marshal, sys
data = open(sys.argv[1], 'rb').read()
stream = io.BytesIO(data)
count = 0
while stream.tell() < len(data):
    start = stream.tell()
    value = marshal.load(stream)
    if marshal.dumps(value, 2) != data[start:stream.tell()]:
        print('value', count, 'differs:', repr(value))
        sys.exit(1)
    count += 1
print(count, 'equal')
)";
  RandomValues values(0x707974686f6e3131ULL);
  std::string bytes;
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(p4::MarshalAppend(values.value(4), bytes));
  EXPECT_EQ(runPython(reencode, bytes), "2000 equal\n");

  const std::string print = R"(import marshal, sys
print(repr(marshal.loads(open(sys.argv[1], 'rb').read())))
)";
  Value record = dictOf({{"code", "stat"},
                         {"zero", std::string("a\0b", 3)},
                         {"n", std::int32_t{-7}},
                         {"f", 0.5},
                         {Value(), List{Value(), "x"}},
                         {std::int32_t{3}, Dict()}});
  EXPECT_EQ(runPython(print, p4::Marshal(record).bytes),
            "{b'code': b'stat', b'zero': b'a\\x00b', b'n': -7, b'f': 0.5, None: [None, b'x'], "
            "3: {}}\n");
}
#endif

}  // namespace

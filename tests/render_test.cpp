// SPDX-License-Identifier: MIT
#include "render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/marshal_bytes.h"
#include "support/reference_render.h"

namespace {

using namespace std::string_literals;
using depotdump::render;
using p4::Dict;
using p4::List;
using p4::Value;

// Compares rendered text with fixed expectations and, for floats and Dict order, with checks that
// do not depend on the renderer. randomDouble feeds values whose text is taken apart by readShown,
// read back by readsBackAs and tested for length with the help of nextUp; randomKey fills Dicts
// whose text is held against reference::renderDict. The random tests start from constant seeds, so
// adding or reordering draws changes the inputs that follow. compareKeys is also tested directly,
// over pairs of keys whose rank is known.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using fixture::dictOf;

struct ValueCase {
  const char* name;
  Value item;
  // A std::string and not a char pointer, because some expected texts contain zero bytes and are
  // written with the s suffix.
  std::string text;
};

// Keys sort by kind first and by value only within a kind: none, floats, int32s, strings, Lists,
// Dicts. So the float 2.0 comes before the int32 1, and both before the string "0". Keys that tie,
// such as two Lists or two NaNs, stay in the order they were inserted.
std::vector<ValueCase> valueCases() {
  return {
      {"kinds never interleave",
       dictOf({{Value(), 1000000.0},
               {1.5, Value()},
               {std::int32_t{2}, "x"},
               {"a", List{std::int32_t{1}, "b c"}}}),
       "map[<nil>:1e+06 1.5:<nil> 2:x a:[1 b c]]"},
      {"float keys before int keys before digit strings",
       dictOf({{std::int32_t{1}, "i"}, {2.0, "f"}, {"0", "s"}}), "map[2:f 1:i 0:s]"},
      {"int 1 and float 1.0 are two keys", dictOf({{std::int32_t{1}, "a"}, {1.0, "b"}}),
       "map[1:b 1:a]"},
      {"NaN first, then -Inf", dictOf({{kNaN, "n"}, {0.5, "h"}, {-kInf, "m"}}),
       "map[NaN:n -Inf:m 0.5:h]"},
      {"float keys ascend",
       dictOf({{kInf, "a"}, {-1e300, "b"}, {1e-300, "c"}, {-kInf, "d"}, {-0.5, "e"}}),
       "map[-Inf:d -1e+300:b -0.5:e 1e-300:c +Inf:a]"},
      {"NaN keys keep their own order", dictOf({{1.0, "x"}, {kNaN, "a"}, {-kNaN, "b"}}),
       "map[NaN:a NaN:b 1:x]"},
      {"int keys ascend as signed",
       dictOf({{std::int32_t{3}, ""},
               {std::int32_t{-2147483647 - 1}, ""},
               {std::int32_t{2147483647}, ""},
               {std::int32_t{-5}, ""}}),
       "map[-2147483648: -5: 3: 2147483647:]"},
      {"strings by unsigned bytes, prefix first",
       dictOf({{"b", std::int32_t{1}},
               {"B", std::int32_t{2}},
               {"ab", std::int32_t{3}},
               {"a", std::int32_t{4}}}),
       "map[B:2 a:4 ab:3 b:1]"},
      {"high bytes after ASCII",
       dictOf({{"\xff", std::int32_t{1}},
               {"\x80", std::int32_t{2}},
               {"z", std::int32_t{3}},
               {"", std::int32_t{4}}}),
       "map[:4 z:3 \x80:2 \xff:1]"},
      {"strings alike in their first 8 bytes",
       dictOf({{"abcdefgh2", std::int32_t{5}},
               {"abcdefgh", std::int32_t{3}},
               {"abcdefgh10", std::int32_t{4}},
               {Value("a\0"s), std::int32_t{2}},
               {"a", std::int32_t{1}}}),
       "map[a:1 a\0:2 abcdefgh:3 abcdefgh10:4 abcdefgh2:5]"s},
      {"zero and negative zero keys", dictOf({{-0.0, "n"}, {"0", "s"}}), "map[-0:n 0:s]"},
      {"caller-built container keys come last, Lists before Dicts",
       dictOf({{Value(Dict{}), "d"}, {List{std::int32_t{1}}, "l"}, {"s", "x"}, {List{}, "e"}}),
       "map[s:x [1]:l []:e map[]:d]"},
      {"nested Dicts sort independently",
       dictOf({{"b", dictOf({{"y", std::int32_t{1}}, {"x", std::int32_t{2}}})},
               {"a", List{dictOf({{std::int32_t{2}, ""}, {std::int32_t{1}, ""}}), "z"}},
               {"c", Value()}}),
       "map[a:[map[1: 2:] z] b:map[x:2 y:1] c:<nil>]"},
      {"empty List", List{}, "[]"},
      {"empty Dict", Value(Dict{}), "map[]"},
      {"Dict holding an empty List", dictOf({{"k", List{}}}), "map[k:[]]"},
      {"nested Lists", List{List{}, List{std::int32_t{1}, List{Value()}}}, "[[] [1 [<nil>]]]"},
      {"three empty strings", List{"", "", ""}, "[  ]"},
      {"int32 minimum", std::int32_t{-2147483647 - 1}, "-2147483648"},
      {"int32 maximum", std::int32_t{2147483647}, "2147483647"},
      {"int32 zero", std::int32_t{0}, "0"},
      {"none", Value(), "<nil>"},
      {"bytes unchanged", Value("line\nfeed\0zero\xff tab\t"s), "line\nfeed\0zero\xff tab\t"s},
      {"long string", Value(std::string(300, 'q')), std::string(300, 'q')},
  };
}

// Strings get no quotes or escapes at any depth, so one expected text serves for the value alone,
// as a List item and as a Dict value.
TEST(Render, valuesRenderTheSameAtEveryDepth) {
  for (const ValueCase& c : valueCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.item), c.text);
    EXPECT_EQ(render(Value(List{std::int32_t{7}, c.item})), "[7 " + c.text + "]");
    EXPECT_EQ(render(dictOf({{"k", c.item}})), "map[k:" + c.text + "]");
  }
}

TEST(Render, appendsToWhatIsThere) {
  std::string out = "x=";
  render(out, Value(List{std::int32_t{1}}));
  render(out, p4::Error::WithText(";"));
  EXPECT_EQ(out, "x=[1];");
}

TEST(Render, resultsAndErrors) {
  Dict first;
  first.insert("rev", "3");
  first.insert("code", "stat");
  Dict second;
  second.insert("code", "stat");
  second.insert("rev", "1");
  p4::Results two{first, second};
  // The first record was filled with rev before code, the second the other way round, and both
  // show code first. The records themselves keep their order.
  EXPECT_EQ(render(two), "[map[code:stat rev:3] map[code:stat rev:1]]");
  EXPECT_EQ(render(std::optional<p4::Results>(two)), render(two));
  EXPECT_EQ(render(p4::Results{}), "[]");
  EXPECT_EQ(render(std::optional<p4::Results>(p4::Results{})), "[]");
  // An absent Results and an empty one cannot be told apart in the text.
  EXPECT_EQ(render(std::optional<p4::Results>()), "[]");

  EXPECT_EQ(render(p4::UnexpectedEnd), "unexpected EOF");
  EXPECT_EQ(render(p4::Error::WithText("warning\n")), "warning\n");
  EXPECT_EQ(render(p4::Error()), "");
}

TEST(Render, floats) {
  struct Case {
    double v;
    const char* text;
  };
  // The rows sit close to the switches between the two forms: 999999 is plain and 1000000 is
  // 1e+06, 0.0001 is plain and 0.00009999 is 9.999e-05. The exponent has a sign and at least two
  // digits, and a NaN shows neither its sign nor its payload.
  const Case cases[] = {
      {1000000.0, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {123456.0, "123456"},
      {100000.0, "100000"},
      {999999.0, "999999"},
      {123456.7, "123456.7"},
      {100.0, "100"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00009999, "9.999e-05"},
      {0.00001, "1e-05"},
      {0.000025, "2.5e-05"},
      {9007199254740992.0, "9.007199254740992e+15"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {-1e6, "-1e+06"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {0.0, "0"},
      {-0.0, "-0"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}), "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render(Value(c.v)), c.text);
  }
}

// The digits and decimal exponent that a rendered finite, non-zero float
// shows, read independently of how the renderer made them; nothing when the
// text breaks a layout rule.
struct ShownDecimal {
  // The significant digits without leading or trailing zeros. The exponent is the power of ten of
  // the first digit, so "123456.7" gives "1234567" and 5.
  std::string digits;
  int exponent;
};

std::optional<ShownDecimal> readShown(std::string_view text) {
  // The sign is dropped here because readsBackAs checks it on the full text.
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  std::size_t e = text.find('e');
  if (e != std::string_view::npos) {
    std::string_view mantissa = text.substr(0, e);
    std::string_view exponent = text.substr(e + 1);
    if (exponent.size() < 3 || (exponent[0] != '+' && exponent[0] != '-')) return {};
    // A mantissa is one digit, or one digit, a point and more digits. Size 2 could only be
    // something like "1." and is refused.
    if (mantissa.size() == 2 || (mantissa.size() > 2 && mantissa[1] != '.')) return {};
    int magnitude = 0;
    auto parsed =
        std::from_chars(exponent.data() + 1, exponent.data() + exponent.size(), magnitude);
    if (parsed.ptr != exponent.data() + exponent.size()) return {};
    ShownDecimal shown{std::string(mantissa.substr(0, 1)),
                       exponent[0] == '-' ? -magnitude : magnitude};
    if (mantissa.size() > 2) shown.digits += mantissa.substr(2);
    // The value must really belong in exponent form. "1.5e+03" is well formed, but its exponent 3
    // lies within -4 to 5, so it is refused.
    bool exponentForm = shown.exponent < -4 || shown.exponent >= 6;
    if (!exponentForm || shown.digits.front() == '0' || shown.digits.back() == '0') return {};
    return shown;
  }
  std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (dot != std::string_view::npos && (fraction.empty() || fraction.back() == '0')) return {};
  ShownDecimal shown;
  if (whole == "0") {
    std::size_t zeros = fraction.find_first_not_of('0');
    if (zeros == std::string_view::npos) return {};
    // For "0.000123" the fraction is "000123" with 3 leading zeros, which gives the digits "123"
    // and the exponent -4.
    shown = {std::string(fraction.substr(zeros)), -static_cast<int>(zeros) - 1};
  } else {
    if (whole.empty() || whole.front() == '0') return {};
    // The exponent comes from the whole part before trailing zeros are stripped, so "100000"
    // becomes the digit "1" with exponent 5.
    shown = {std::string(whole) + std::string(fraction), static_cast<int>(whole.size()) - 1};
    while (shown.digits.size() > 1 && shown.digits.back() == '0') shown.digits.pop_back();
  }
  // The counterpart of the check in the exponent branch: "0.00001" has exponent -5 and should not
  // have been written plainly.
  if (shown.exponent < -4 || shown.exponent >= 6) return {};
  return shown;
}

bool readsBackAs(const std::string& text, double v) {
  double parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The parse must use up the whole text, and comparing bits tells -0 from 0, which == would treat
  // as equal.
  return ec == std::errc() && end == text.data() + text.size() &&
         std::bit_cast<std::uint64_t>(parsed) == std::bit_cast<std::uint64_t>(v);
}

// "d1...dk" x 10^(exponent - k + 1) as text that from_chars reads.
std::string scientific(const std::string& digits, int exponent) {
  // Digits "15" with exponent -5 give "15e-6", which is 1.5e-05.
  return digits + "e" + std::to_string(exponent - static_cast<int>(digits.size()) + 1);
}

// The digit string one unit in its last place higher ("199" -> "200"; "99"
// -> "100", which then stands one exponent higher).
std::pair<std::string, int> nextUp(std::string digits, int exponent) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  // The digits were all nines and are now all zeros. Dropping one zero behind the new 1 keeps the
  // length: "99" with exponent 1 gives "10" with exponent 2, which is 100.
  if (i == 0) return {"1" + digits.substr(0, digits.size() - 1), exponent + 1};
  ++digits[i - 1];
  return {digits, exponent};
}

// The finite positive double `steps` representable values away from `v`.
double stepsAway(double v, std::int64_t steps) {
  constexpr std::int64_t largest = 0x7fefffffffffffff;
  // The bit patterns of positive doubles, read as integers, ascend with their values, so adding n
  // moves n representable values up. This holds only for v of zero or more.
  std::int64_t bits = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(v)) + steps;
  return std::bit_cast<double>(
      static_cast<std::uint64_t>(std::clamp<std::int64_t>(bits, 1, largest)));
}

double parseDouble(const std::string& text) {
  double v = 0;
  // When parsing fails, from_chars leaves v alone and the result is 0.
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Doubles of every shape: any bit pattern, subnormals, powers of ten and
// their neighbours, values next to the 1e-5, 1e-4, 1e5 and 1e6 form
// thresholds, few-digit decimals, and integers.
double randomDouble(std::mt19937_64& rng) {
  // The result is signed, so callers can subtract from it to get offsets on both sides of zero.
  auto pick = [&](std::uint64_t n) { return static_cast<std::int64_t>(rng() % n); };
  double magnitude = 1;
  switch (pick(6)) {
    case 0:
      magnitude = stepsAway(0, static_cast<std::int64_t>(rng() >> 1));
      break;
    case 1:
      // Patterns below 2^52 have an exponent field of zero, which makes them subnormal. A drawn 0
      // is clamped to the smallest one.
      magnitude = stepsAway(0, pick(std::int64_t{1} << 52));
      break;
    case 2:
      // Powers from 1e-323 to 1e308, moved by up to 3 representable values either way.
      magnitude = stepsAway(parseDouble("1e" + std::to_string(pick(632) - 323)), pick(7) - 3);
      break;
    case 3: {
      constexpr double thresholds[] = {1e-5, 1e-4, 1e5, 1e6, 999999.5, 99999.95};
      magnitude = stepsAway(thresholds[pick(6)], pick(std::int64_t{1} << 24) - (1 << 23));
      break;
    }
    case 4:
      magnitude =
          parseDouble(std::to_string(1 + pick(9999999)) + "e" + std::to_string(pick(41) - 20));
      break;
    case 5:
      // Integers up to 2^53 convert to double without rounding.
      magnitude = static_cast<double>(1 + pick(std::int64_t{1} << 53));
      break;
  }
  return (rng() & 1) ? -magnitude : magnitude;
}

TEST(Render, floatsAreShortestAndReadBack) {
  constexpr int kDoubles = 1'000'000;
  std::mt19937_64 rng(20240611);
  std::string text;
  int failures = 0;
  // Ends after 10 failures, so a broken renderer does not flood the log with a million entries.
  for (int i = 0; i < kDoubles && failures < 10; ++i) {
    double v = randomDouble(rng);
    // render appends, so the text of the previous round has to go first.
    text.clear();
    render(text, Value(v));
    std::optional<ShownDecimal> shown = readShown(text);
    bool good = shown && readsBackAs(text, v);
    if (good && shown->digits.size() > 1) {
      // The two nearest strings one digit shorter enclose v; a shorter string
      // that reads back would make one of them read back too.
      std::string shorter = shown->digits.substr(0, shown->digits.size() - 1);
      // For 1.25 the shorter candidates are "12" and "13", that is 1.2 and 1.3. Neither reads back
      // as 1.25, so all three digits are needed.
      auto [up, upExponent] = nextUp(shorter, shown->exponent);
      // The candidates carry no sign, so they are compared with the absolute value.
      good = !readsBackAs(scientific(shorter, shown->exponent), std::fabs(v)) &&
             !readsBackAs(scientific(up, upExponent), std::fabs(v));
    }
    if (!good) {
      ++failures;
      ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint64_t>(v) << " rendered "
                    << text;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Render, deepNestingNeedsNoDeepStack) {
  constexpr int kDepth = 200'000;
  Value v;
  for (int i = 0; i < kDepth; ++i) {
    // Even levels wrap the value in a List, odd ones make it the key of a Dict, so the depth runs
    // through both containers and through keys as well as items.
    if (i % 2 == 0) {
      List l;
      l.push_back(std::move(v));
      v = Value(std::move(l));
    } else {
      Dict d;
      d.insert(std::move(v), std::int32_t{i});  // the nested value as a caller-built key
      v = Value(std::move(d));
    }
  }
  std::string text = render(v);
  std::string expected;
  // The last level built is the outermost, so opening brackets run from the highest i down.
  // Closing ones run from 0 up, and each Dict level adds its i as the value of the nested key.
  for (int i = kDepth - 1; i >= 0; --i) expected += i % 2 ? "map[" : "[";
  expected += "<nil>";
  for (int i = 0; i < kDepth; ++i) expected += i % 2 ? ":" + std::to_string(i) + "]" : "]";
  EXPECT_EQ(text, expected);
}

TEST(Render, compareKeysIsOneConsistentOrder) {
  // Ascending; each group holds keys that tie.
  const std::vector<std::vector<Value>> groups = {
      {Value()},
      {kNaN, -kNaN},
      {-kInf},
      {-std::numeric_limits<double>::max()},
      {-1.0},
      {-std::numeric_limits<double>::denorm_min()},
      {0.0, -0.0},
      {std::numeric_limits<double>::denorm_min()},
      {2.0},
      {kInf},
      {std::int32_t{-2147483647 - 1}},
      {std::int32_t{-1}},
      {std::int32_t{0}},
      {std::int32_t{1}},
      {std::int32_t{2147483647}},
      {""},
      {Value("\0"s)},
      {"1"},
      {"B"},
      {"a"},
      {"ab"},
      {"abc"},
      {"b"},
      {"z"},
      {"\x80"},
      {"\xff"},
      {"\xff\xff"},
      {List{}, List{"a"}},
      {Value(Dict{}), dictOf({{"a", "b"}})},
  };
  // Each pair is compared in both orders, and each key with itself, so an answer that changes
  // wrongly when the arguments swap is caught.
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (std::size_t j = 0; j < groups.size(); ++j)
      for (const Value& a : groups[i])
        for (const Value& b : groups[j]) {
          int c = depotdump::compareKeys(a, b);
          int want = i < j ? -1 : (i > j ? 1 : 0);
          // Only the sign of c counts, so compareKeys may return any negative or positive number.
          EXPECT_EQ((c > 0) - (c < 0), want) << render(a) << " vs " << render(b);
        }
}

// Keys that stress the sort: strings around the 8-byte prefix and the 14-byte
// inline limit that share their heads, zero and high bytes, every number
// kind with NaN and both zeros, none, and caller-built containers.
Value randomKey(std::mt19937_64& rng) {
  static const std::string heads[] = {"",         "head",  "headTime",       "headTim",
                                      "\xff\x80", "a\0b"s, "abcdefghijklmn", "abcdefghijklmnop"};
  // Four of the eight outcomes fall to default, so about half of the keys are strings.
  switch (rng() % 8) {
    case 0:
      // Only the seven values from -3 to 3, so that the same number turns up often within one
      // Dict.
      return std::int32_t(static_cast<std::int32_t>(rng() % 7) - 3);
    case 1: {
      const double floats[] = {kNaN, -0.0, 0.0, 1.5, -kInf, kInf, -2.0};
      return floats[rng() % 7];
    }
    case 2:
      return rng() % 4 == 0 ? Value(List{}) : Value();
    case 3:
      return Value(Dict{});
    default: {
      std::string key = heads[rng() % std::size(heads)];
      std::size_t tail = rng() % 4;
      // The s suffix matters: as a plain literal the text would end at its first byte, the zero.
      for (std::size_t i = 0; i < tail; ++i) key += "\0Aa\xff"s[rng() % 4];
      return key;
    }
  }
}

TEST(Render, dictOrderMatchesAStableSortByCompareKeys) {
  std::mt19937_64 rng(6);
  p4::Results records;
  std::string expected = "[";
  for (int round = 0; round < 3000; ++round) {
    Dict d;
    std::size_t size = rng() % 40;
    for (std::size_t i = 0; i < size; ++i) {
      std::int32_t n = static_cast<std::int32_t>(i);
      // The int and the List carry the position i, so two tied keys that changed places show in
      // the text.
      Value value = i % 3 == 0   ? Value(n)
                    : i % 3 == 1 ? Value(std::string(rng() % 30, 'v'))
                                 : Value(List{n, "x"});
      d.insert(randomKey(rng), std::move(value));
    }
    std::string want = reference::renderDict(d);
    ASSERT_EQ(render(d), want) << "round " << round;
    // Spaces go between records only, giving the form "[d0 d1 d2]" that a Results renders to.
    if (round != 0) expected += ' ';
    expected += want;
    records.push_back(std::move(d));
  }
  // Many records of one print: the whole line, grown past its first estimate.
  EXPECT_EQ(render(records), expected + "]");
}

}  // namespace

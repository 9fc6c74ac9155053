// SPDX-License-Identifier: MIT
// Numbered fields: the items of a list as keys that end in their index,
// gathered into Lists and written back from one.
#include <depotdump/records.h>
#include <depotdump/value.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "dict_erase.h"

namespace p4 {

namespace {

constexpr std::uint32_t kMaxIndex = 999'999'999;

// Builds the keys base + index (+ "," + index) in one reused string.
class NumberedKey {
 public:
  explicit NumberedKey(std::string_view base) : text_(base), baseSize_(base.size()) {}

  std::string_view operator()(std::uint32_t i) {
    text_.resize(baseSize_);
    appendIndex(i);
    return text_;
  }
  std::string_view operator()(std::uint32_t i, std::uint32_t j) {
    text_.resize(baseSize_);
    appendIndex(i);
    text_ += ',';
    appendIndex(j);
    return text_;
  }

 private:
  void appendIndex(std::uint32_t i) {
    char digits[10];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, i);
    text_.append(digits, end);
  }

  std::string text_;
  std::size_t baseSize_;
};

// The index a decimal without leading zeros spells, or nullopt.
std::optional<std::uint32_t> parseIndex(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  std::uint32_t i = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return i;
}

// Whether `key` is a key of base `base` and one index, by parseIndex's rule.
bool isNumberedKey(const Value& key, std::string_view base) noexcept {
  if (!key.isString()) return false;
  std::string_view text = key.asString();
  return text.size() > base.size() && text.substr(0, base.size()) == base &&
         parseIndex(text.substr(base.size())).has_value();
}

// The highest i of the keys "B<i>,0" in the record, or nullopt. Indexes not
// below the record's size are passed over: the result, with an empty List
// for every i below the highest, stays bounded by the record.
std::optional<std::uint32_t> highestOuterIndex(const Dict& record, std::string_view base) {
  std::optional<std::uint32_t> highest;
  for (const Dict::Entry& e : record) {
    if (!e.key.isString()) continue;
    std::string_view key = e.key.asString();
    if (key.size() < base.size() + 3 || key.substr(0, base.size()) != base ||
        key.substr(key.size() - 2) != ",0")
      continue;
    std::optional<std::uint32_t> i =
        parseIndex(key.substr(base.size(), key.size() - 2 - base.size()));
    if (i && *i < record.size() && (!highest || *i > *highest)) highest = i;
  }
  return highest;
}

// The values under keyAt(0), keyAt(1), ... up to the first key missing.
template <class KeyAt>
List consecutiveValues(const Dict& record, KeyAt keyAt) {
  List values;
  for (std::uint32_t i = 0; i <= kMaxIndex; ++i) {
    const Value* v = record.find(keyAt(i));
    if (v == nullptr) break;
    values.push_back(*v);
  }
  return values;
}

}  // namespace

List NumberedValues(const Dict& record, std::string_view base) {
  NumberedKey key(base);
  return consecutiveValues(record, [&](std::uint32_t i) { return key(i); });
}

List NumberedLists(const Dict& record, std::string_view base) {
  List outer;
  std::optional<std::uint32_t> highest = highestOuterIndex(record, base);
  if (!highest) return outer;
  outer.reserve(*highest + std::size_t{1});
  NumberedKey key(base);
  for (std::uint32_t i = 0; i <= *highest; ++i)
    outer.push_back(consecutiveValues(record, [&](std::uint32_t j) { return key(i, j); }));
  return outer;
}

void SetNumberedValues(Dict& record, std::string_view base, List values) {
  detail::eraseIf(record, [&](const DictEntry& e) { return isNumberedKey(e.key, base); });
  NumberedKey key(base);
  for (std::uint32_t i = 0; i < values.size(); ++i) record.insert(key(i), std::move(values[i]));
}

}  // namespace p4

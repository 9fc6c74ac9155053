// SPDX-License-Identifier: MIT
// Dict lookups by text: a key made of the text's bytes without copying long
// text, looked up as any key is.
#include <depotdump/value.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "value_access.h"

namespace p4 {

namespace {

using detail::ValueAccess;

// A key with the bytes of `text` that owns nothing: short text is copied
// inline as any short string is; longer text is referred to in place, with
// the tag of a string kept in a block's pool, which nothing frees. It lives
// only for one lookup and is never copied or moved.
class TextKey {
 public:
  explicit TextKey(std::string_view text) noexcept {
    if (text.size() <= detail::kInlineMax)
      ValueAccess::setInlineString(key_, text.data(), text.size());
    else
      ValueAccess::setHeapString(key_, text.data(), text.size(), detail::kTagBorrowedString);
  }
  TextKey(const TextKey&) = delete;
  TextKey& operator=(const TextKey&) = delete;
  ~TextKey() { ValueAccess::setNone(key_); }

  const Value& value() const noexcept { return key_; }

 private:
  Value key_;
};

}  // namespace

const Value* Dict::find(std::string_view key) const noexcept {
  TextKey text(key);
  return find(text.value());
}

Value* Dict::find(std::string_view key) {
  TextKey text(key);
  return find(text.value());
}

std::optional<std::string_view> Dict::findString(std::string_view key) const noexcept {
  const Value* v = find(key);
  if (v == nullptr || !v->isString()) return std::nullopt;
  return v->asString();
}

std::optional<std::int32_t> Dict::findInt32(std::string_view key) const noexcept {
  const Value* v = find(key);
  if (v == nullptr || !v->isInt32()) return std::nullopt;
  return v->asInt32();
}

}  // namespace p4

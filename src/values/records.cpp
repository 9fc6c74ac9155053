// SPDX-License-Identifier: MIT
// Working with records: lookups by text and messages.
#include <depotdump/p4.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

// ---------------------------------------------------------------------------
// Messages

std::optional<Message> MessageOf(const Dict& record) noexcept {
  std::optional<std::string_view> code = record.findString("code");
  bool isError = code == "error";
  if (!isError && code != "info") return std::nullopt;
  Severity fallback = isError ? Severity::Failed : Severity::Info;
  return Message{
      static_cast<Severity>(record.findInt32("severity").value_or(static_cast<int>(fallback))),
      record.findInt32("generic").value_or(0),
      record.findString("data").value_or(std::string_view()),
  };
}

SplitResults SplitMessages(Results results) {
  SplitResults split;
  for (Dict& record : results) {
    std::optional<Message> message = MessageOf(record);
    Results& into = !message                                 ? split.data
                    : message->severity < Severity::Warning  ? split.info
                    : message->severity == Severity::Warning ? split.warnings
                                                             : split.errors;
    into.push_back(std::move(record));
  }
  return split;
}

}  // namespace p4

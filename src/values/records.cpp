// SPDX-License-Identifier: MIT
// Working with records: the messages among them.
#include <depotdump/records.h>
#include <depotdump/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace p4 {

// ---------------------------------------------------------------------------
// Messages

namespace {
// The record's "code" string. p4 writes that field first, so the first
// entry is looked at before the record is searched.
std::optional<std::string_view> codeOf(const Dict& record) noexcept {
  if (!record.empty()) {
    const DictEntry& first = *record.begin();
    if (first.key.isString() && first.key.asString() == "code") {
      if (!first.value.isString()) return std::nullopt;
      return first.value.asString();
    }
  }
  return record.findString("code");
}
}  // namespace

std::optional<Message> MessageOf(const Dict& record) noexcept {
  std::optional<std::string_view> code = codeOf(record);
  bool isError = code == "error";
  if (!isError && code != "info") return std::nullopt;
  Severity fallback = isError ? Severity::failed : Severity::info;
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
    // Severity picks the group, not "code": an "info" record with a severity above warning goes to
    // errors.
    Results& into = !message                                 ? split.data
                    : message->severity < Severity::warning  ? split.info
                    : message->severity == Severity::warning ? split.warnings
                                                             : split.errors;
    // Moved only after its message has been read, since the move empties the record.
    into.push_back(std::move(record));
  }
  return split;
}

}  // namespace p4

// SPDX-License-Identifier: MIT
// Texts of values for people: the names of Kind and Severity, and values
// written with operator<<, nesting walked on an explicit stack.
#include <depotdump/readable.h>
#include <depotdump/records.h>
#include <depotdump/value.h>

#include <charconv>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/quoted_text.h"

namespace p4 {

std::string_view NameOf(Kind kind) noexcept {
  switch (kind) {
    case Kind::none:
      return "none";
    case Kind::int32:
      return "int32";
    case Kind::float64:
      return "float64";
    case Kind::string:
      return "string";
    case Kind::list:
      return "list";
    case Kind::dict:
      return "dict";
  }
  return {};
}

std::string_view NameOf(Severity severity) noexcept {
  switch (severity) {
    case Severity::empty:
      return "empty";
    case Severity::info:
      return "info";
    case Severity::warning:
      return "warning";
    case Severity::failed:
      return "failed";
    case Severity::fatal:
      return "fatal";
  }
  return {};
}

namespace detail {

namespace {

void appendScalar(std::string& out, const Value& value) {
  char digits[32];
  switch (value.kind()) {
    case Kind::none:
      out += "none";
      return;
    case Kind::int32:
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.asInt32()).ptr);
      return;
    case Kind::float64:
      out.append(digits, std::to_chars(digits, digits + sizeof digits, value.asFloat64()).ptr);
      return;
    case Kind::string:
      appendQuoted(out, value.asString());
      return;
    case Kind::list:
    case Kind::dict:
      break;
  }
}

// One step of writing a value: a value to write, or a piece of text
// between values.
struct Step {
  const Value* value;
  const char* text;
};

// Pushes the steps that write a container's contents and its closing
// bracket, last step first, so that they are taken in order.
void pushContents(const Value& container, std::vector<Step>& steps) {
  if (container.isList()) {
    const List& list = container.asList();
    steps.push_back({nullptr, "]"});
    for (std::size_t i = list.size(); i-- > 0;) {
      steps.push_back({&list[i], nullptr});
      if (i > 0) steps.push_back({nullptr, ", "});
    }
    return;
  }
  const Dict& dict = container.asDict();
  steps.push_back({nullptr, "}"});
  for (std::size_t i = dict.size(); i-- > 0;) {
    const DictEntry& entry = dict.begin()[i];
    steps.push_back({&entry.value, nullptr});
    steps.push_back({nullptr, ": "});
    steps.push_back({&entry.key, nullptr});
    if (i > 0) steps.push_back({nullptr, ", "});
  }
}

// Writes the value, walking its containers on an explicit stack of steps.
void appendReadable(std::string& out, const Value& value) {
  std::vector<Step> steps{{&value, nullptr}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    if (step.text) {
      out += step.text;
    } else if (step.value->isList()) {
      out += '[';
      pushContents(*step.value, steps);
    } else if (step.value->isDict()) {
      out += '{';
      pushContents(*step.value, steps);
    } else {
      appendScalar(out, *step.value);
    }
  }
}

}  // namespace
}  // namespace detail

std::ostream& operator<<(std::ostream& out, const Value& value) {
  std::string text;
  detail::appendReadable(text, value);
  return out << text;
}

std::ostream& operator<<(std::ostream& out, const List& list) {
  std::string text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ", ";
    detail::appendReadable(text, list[i]);
  }
  return out << text << ']';
}

std::ostream& operator<<(std::ostream& out, const Dict& dict) {
  std::string text = "{";
  bool first = true;
  for (const DictEntry& entry : dict) {
    if (!first) text += ", ";
    first = false;
    detail::appendReadable(text, entry.key);
    text += ": ";
    detail::appendReadable(text, entry.value);
  }
  return out << text << '}';
}

}  // namespace p4

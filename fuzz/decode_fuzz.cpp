// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes value by value until the end or an error, then
// decodes the same bytes once more through Unmarshal2. Every value decoded,
// complete or cut short by an error, must encode, and its bytes must decode
// to an equal value; in every Dict of it, each key finds its own entry.
#include <depotdump/p4.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {
void checkReencodes(const p4::Value& value) {
  auto [bytes, err] = p4::Marshal(value);
  if (err) __builtin_trap();
  p4::InputBuffer buffer(bytes);
  auto [again, againErr] = p4::Unmarshal(buffer);
  if (againErr || buffer.unreadLength() != 0 || !(again == value)) __builtin_trap();
}

// Keys are unique and the lookup agrees with the entries: a key finds the
// entry it is stored in, and a NaN key, which equals no key, finds nothing.
void checkLookups(const p4::Value& root) {
  std::vector<const p4::Value*> pending{&root};
  while (!pending.empty()) {
    const p4::Value* value = pending.back();
    pending.pop_back();
    if (value->isList())
      for (const p4::Value& element : value->asList()) pending.push_back(&element);
    if (!value->isDict()) continue;
    const p4::Dict& dict = value->asDict();
    for (const p4::DictEntry& entry : dict) {
      const bool findable = !entry.key.isFloat64() || !std::isnan(entry.key.asFloat64());
      if (dict.find(entry.key) != (findable ? &entry.value : nullptr)) __builtin_trap();
      pending.push_back(&entry.value);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    p4::InputBuffer buffer(bytes);
    for (;;) {
      auto [value, err] = p4::Unmarshal(buffer);
      checkReencodes(value);
      checkLookups(value);
      if (err || (value.isNone() && buffer.unreadLength() == 0)) break;
    }
  }
  p4::InputBuffer buffer(bytes);
  auto [value, remainder, err] = p4::Unmarshal2(buffer);
  if (remainder.size() > size) __builtin_trap();
  checkLookups(value);
  return 0;
}

// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes value by value until the end or an error, then
// decodes the same bytes once more through Unmarshal2. Every value decoded,
// complete or cut short by an error, must encode, and its bytes must decode
// to an equal value.
#include <depotdump/p4.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {
void checkReencodes(const p4::Value& value) {
  auto [bytes, err] = p4::Marshal(value);
  if (err) __builtin_trap();
  p4::InputBuffer buffer(bytes);
  auto [again, againErr] = p4::Unmarshal(buffer);
  if (againErr || buffer.unreadLength() != 0 || !(again == value)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    p4::InputBuffer buffer(bytes);
    for (;;) {
      auto [value, err] = p4::Unmarshal(buffer);
      checkReencodes(value);
      if (err || (value.isNone() && buffer.unreadLength() == 0)) break;
    }
  }
  p4::InputBuffer buffer(bytes);
  auto [value, remainder, err] = p4::Unmarshal2(buffer);
  if (remainder.size() > size) __builtin_trap();
  return 0;
}

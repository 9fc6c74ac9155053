// Decodes arbitrary bytes value by value until the end or an error, then
// decodes the same bytes once more through Unmarshal2.
#include <depotdump/p4.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    p4::InputBuffer buffer(bytes);
    for (;;) {
      auto [value, err] = p4::Unmarshal(buffer);
      if (err || (value.isNone() && buffer.unreadLength() == 0)) break;
    }
  }
  p4::InputBuffer buffer(bytes);
  auto [value, remainder, err] = p4::Unmarshal2(buffer);
  if (remainder.size() > size) __builtin_trap();
  return 0;
}

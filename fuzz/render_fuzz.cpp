// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes value by value until the end or an error, renders
// every value decoded and then the Results of the Dicts among them. A value
// must render the same twice and the same inside a List as at top level, and
// a Dict as its entries stably sorted by compareKeys, one by one.
#include <depotdump/p4.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render.h"
#include "support/reference_render.h"

namespace {

void renderChecked(p4::Value& value) {
  std::string alone = depotdump::render(value);
  if (value.isDict() && reference::renderDict(value.asDict()) != alone) __builtin_trap();
  if (depotdump::render(value) != alone) __builtin_trap();
  p4::List wrapper;
  wrapper.push_back(std::move(value));
  if (depotdump::render(wrapper) != "[" + alone + "]") __builtin_trap();
  value = std::move(wrapper[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  p4::InputBuffer buffer(std::string_view(reinterpret_cast<const char*>(data), size));
  p4::Results results;
  for (;;) {
    auto [value, err] = p4::Unmarshal(buffer);
    renderChecked(value);
    if (value.isDict()) results.push_back(std::move(value.asDict()));
    if (err || (value.isNone() && buffer.unreadLength() == 0)) break;
  }
  std::string line;
  depotdump::render(line, results);
  depotdump::render(line, std::optional<p4::Results>(std::move(results)));
  return 0;
}

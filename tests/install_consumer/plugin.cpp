// SPDX-License-Identifier: MIT
// A shared library that uses depotdump inside and offers one C function of
// its own: linked with the static library, it must export that function and
// none of depotdump's symbols.
#include <depotdump/p4.h>

#include <string_view>

// Whether the marshal bytes hold a record whose "code" is "stat".
extern "C" __attribute__((visibility("default"))) int consumer_plugin_is_stat(const char* bytes,
                                                                              unsigned long size) {
  p4::InputBuffer buffer(std::string_view(bytes, size));
  auto [value, err] = p4::Unmarshal(buffer);
  if (err || !value.isDict()) return 0;
  return value.asDict().findString("code") == "stat" ? 1 : 0;
}

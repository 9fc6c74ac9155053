// SPDX-License-Identifier: MIT
// A stand-in `p4` for the per-call benchmarks: writes one small record, shaped
// like the answer to `info`, to standard output and exits 0. Plain system
// calls only, so that starting it costs little beside the spawn itself.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace {

constexpr std::string_view pairs[][2] = {
    {"code", "stat"},
    {"userName", "ana"},
    {"clientName", "ana-ws"},
    {"clientRoot", "/home/ana/ws"},
    {"serverAddress", "perforce:1666"},
    {"serverVersion", "P4D/LINUX26X86_64/2023.1/2468153"},
};

// One marshal dictionary of string pairs: '{', ('s' length32le bytes) per key
// and value, '0'.
constexpr std::size_t recordLength() {
  std::size_t n = 2;
  for (const auto& pair : pairs)
    for (std::string_view s : pair) n += 5 + s.size();
  return n;
}

constexpr std::array<char, recordLength()> record() {
  std::array<char, recordLength()> out{};
  std::size_t at = 0;
  out[at++] = '{';
  for (const auto& pair : pairs) {
    for (std::string_view s : pair) {
      out[at++] = 's';
      for (int shift = 0; shift < 32; shift += 8)
        out[at++] = static_cast<char>((s.size() >> shift) & 0xff);
      for (char c : s) out[at++] = c;
    }
  }
  out[at++] = '0';
  return out;
}

constexpr auto bytes = record();

}  // namespace

int main() {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return 1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

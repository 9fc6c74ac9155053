// SPDX-License-Identifier: MIT
// A stand-in `p4` for the print benchmark: answers `-G print FILES BYTES
// CHUNK` with FILES files of BYTES bytes each, as print writes them: a
// revision record, then records of code "binary" holding CHUNK bytes of
// `data` each (the last one of a file shorter). The bytes are written from a
// buffer of whole records prepared once, so that writing costs little beside
// the pipe.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void appendLength(std::string& out, std::size_t n) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((n >> shift) & 0xff);
}

void appendString(std::string& out, std::string_view s) {
  out += 's';
  appendLength(out, s.size());
  out += s;
}

std::string revisionRecord(std::size_t file, std::size_t bytes) {
  std::string out = "{";
  const std::string pairs[][2] = {{"code", "stat"},
                                  {"depotFile", "//depot/big/file" + std::to_string(file)},
                                  {"rev", "1"},
                                  {"change", "10"},
                                  {"action", "add"},
                                  {"type", "binary"},
                                  {"fileSize", std::to_string(bytes)}};
  for (const auto& pair : pairs) {
    appendString(out, pair[0]);
    appendString(out, pair[1]);
  }
  return out + "0";
}

std::string contentRecord(std::size_t bytes) {
  std::string record = "{";
  appendString(record, "code");
  appendString(record, "binary");
  appendString(record, "data");
  record += 's';
  appendLength(record, bytes);
  for (std::size_t i = 0; i < bytes; ++i) record += static_cast<char>(i * 131 % 251);
  return record + "0";
}

bool writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::size_t files = std::strtoull(argv[3], nullptr, 10);
  const std::size_t fileBytes = std::strtoull(argv[4], nullptr, 10);
  const std::size_t chunk = std::strtoull(argv[5], nullptr, 10);
  if (chunk == 0) return 2;
  // About 1 MiB of whole chunk records per write.
  const std::string one = contentRecord(chunk);
  std::string many;
  const std::size_t perWrite = (std::size_t{1} << 20) / one.size() + 1;
  for (std::size_t i = 0; i < perWrite; ++i) many += one;
  for (std::size_t f = 0; f < files; ++f) {
    if (!writeAll(revisionRecord(f, fileBytes))) return 1;
    std::size_t left = fileBytes;
    for (; left >= perWrite * chunk; left -= perWrite * chunk)
      if (!writeAll(many)) return 1;
    for (; left >= chunk; left -= chunk)
      if (!writeAll(one)) return 1;
    if (left > 0 && !writeAll(contentRecord(left))) return 1;
  }
  return 0;
}

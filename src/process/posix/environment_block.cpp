// SPDX-License-Identifier: MIT
// The process's environment read from `environ`, and a child's as execve
// takes it.
#include "environment_block.h"

#include <cstring>

#include "process/environment.h"

// Lists the environment as views that copy no text, and packs such views into terminated strings
// that no longer depend on their source.
extern char** environ;

namespace p4::detail {

std::vector<std::string_view> currentEnvironment() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return firstOfEachName(entries);
}

EnvironmentBlock::EnvironmentBlock(std::span<const std::string_view> entries) {
  std::size_t total = 0;
  for (std::string_view entry : entries) total += entry.size() + 1;
  // Sized in full before a pointer is taken, since a later reallocation would leave pointers_
  // dangling. "A=1" and "B=" need 4 + 3 = 7 bytes.
  bytes_.resize(total);
  pointers_.reserve(entries.size() + 1);
  char* at = bytes_.data();
  for (std::string_view entry : entries) {
    pointers_.push_back(at);
    if (!entry.empty()) std::memcpy(at, entry.data(), entry.size());
    at[entry.size()] = '\0';
    at += entry.size() + 1;
  }
  pointers_.push_back(nullptr);
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// environment.h: finding a program on the search path, and the environment a
// started program gets (internal).
#ifndef DEPOTDUMP_ENVIRONMENT_H
#define DEPOTDUMP_ENVIRONMENT_H

#include <depotdump/error.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

struct [[nodiscard]] LookupResult {
  std::string path;  // the cleaned path found; empty on failure
  Error err;
};

// Finds `name` (which holds no "/") on the search path `searchPath`, the value
// of "PATH" or std::nullopt when it is unset. The first candidate that exists,
// is not a directory and has an execute permission bit wins; an empty element
// stands for the current directory.
LookupResult lookPath(std::string_view name, std::optional<std::string_view> searchPath);

// The calling process's "PATH"; std::nullopt when it is unset.
std::optional<std::string_view> processSearchPath();

// Lexically cleaned path: repeated "/" collapse, "." components drop, and a
// component followed by ".." drops with it ("/.." stays "/"). "" becomes ".".
std::string cleanPath(std::string_view path);

// The environment to pass on: the first entry of each name ("NAME=...") at
// its place, later entries of that name dropped, empty entries dropped,
// entries without "=" kept as they are.
std::vector<std::string> dedupEnvironment(std::span<const std::string_view> entries);

// Entries for a child in the form execve takes them: copies of the entries
// in one block, and the null-terminated array of pointers to them, which
// stays valid when the block is moved.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(std::span<const std::string_view> entries);
  char* const* pointers() const noexcept { return pointers_.data(); }

 private:
  std::vector<char> bytes_;
  std::vector<char*> pointers_;
};

// The calling process's environment, as dedupEnvironment passes it on.
EnvironmentBlock currentEnvironment();

}  // namespace p4::detail

#endif

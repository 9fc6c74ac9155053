// SPDX-License-Identifier: MIT
// environment.h: finding a program on the search path, and the environment a
// started program gets (internal).
#ifndef DEPOTDUMP_ENVIRONMENT_H
#define DEPOTDUMP_ENVIRONMENT_H

#include <depotdump/error.h>
#include <depotdump/run.h>
#include <fcntl.h>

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
// stands for the current directory. Relative candidates are looked for from
// the directory `base` (a descriptor, or AT_FDCWD), as a child started there
// would see them.
LookupResult lookPath(std::string_view name, std::optional<std::string_view> searchPath,
                      int base = AT_FDCWD);

// Lexically cleaned path: repeated "/" collapse, "." components drop, and a
// component followed by ".." drops with it ("/.." stays "/"). "" becomes ".".
std::string cleanPath(std::string_view path);

// The environment to pass on: the first entry of each name ("NAME=...") at
// its place, later entries of that name dropped, empty entries dropped,
// entries without "=" kept as they are.
std::vector<std::string> dedupEnvironment(std::span<const std::string_view> entries);

// The calling process's environment, as dedupEnvironment passes it on: views
// of the process's entries, valid while its environment is not changed.
std::vector<std::string_view> currentEnvironment();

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

// The name of an environment entry: the text before its first "=", or the
// whole entry when it has none.
std::string_view variableName(std::string_view entry) noexcept;

// An error naming the first malformed change ("settings: environment.set[1]
// has no \"=\"" and the like, never its value): an entry to set without "=",
// with an empty name or holding a zero byte; a name to remove that is empty
// or holds "=" or a zero byte. None when every change is well formed.
Error environmentChangesError(const EnvironmentChanges& changes);

// Sets `entry` ("NAME=VALUE") in `environment`: it replaces the first entry
// of that name at its place, and any later ones of the name are dropped;
// without one it is added at the end.
void setVariable(std::vector<std::string>& environment, std::string_view entry);

// `environment` with the changes made: the names in `unset` removed, then
// the entries of `set` set in their order.
std::vector<std::string> changedEnvironment(std::vector<std::string> environment,
                                            const EnvironmentChanges& changes);

// The value of the first entry named `name`, or std::nullopt without one.
std::optional<std::string_view> variableValue(std::span<const std::string_view> environment,
                                              std::string_view name) noexcept;

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// environment.h: the environment a started program gets (internal).
#ifndef DEPOTDUMP_ENVIRONMENT_H
#define DEPOTDUMP_ENVIRONMENT_H

#include <depotdump/error.h>
#include <depotdump/settings.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

// The environment to pass on: the first entry of each name ("NAME=...") at
// its place, later entries of that name dropped, empty entries dropped,
// entries without "=" kept as they are.
std::vector<std::string_view> firstOfEachName(std::span<const std::string_view> entries);

// Whether the system compares the names of environment variables without
// case, as Windows does ("Path" and "PATH" are one variable); POSIX
// compares their bytes. Every comparison of names below follows it.
#if defined(_WIN32)
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

// The name of an environment entry: the text before its first "=", or the
// whole entry when it has none. On Windows a leading "=" belongs to the
// name: "=C:=C:\ws" is the entry of "=C:", the current directory of drive
// C: that the system keeps there.
std::string_view variableName(std::string_view entry) noexcept;

// Whether two names are one variable's, by kNamesIgnoreCase (ASCII letters
// folded).
bool sameName(std::string_view a, std::string_view b) noexcept;
// A hash of a name that agrees with sameName.
std::size_t nameHash(std::string_view name) noexcept;
struct NameHash {
  std::size_t operator()(std::string_view name) const noexcept { return nameHash(name); }
};
struct SameName {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return sameName(a, b); }
};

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
// the entries of `set` set in their order (as setVariable would, one after
// the other). Linear in the sizes of the environment and of the changes.
std::vector<std::string> changedEnvironment(std::vector<std::string> environment,
                                            const EnvironmentChanges& changes);

// The value of the first entry named `name`, or std::nullopt without one.
std::optional<std::string_view> variableValue(std::span<const std::string_view> environment,
                                              std::string_view name) noexcept;

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// environment.h: the environment a client's `p4` starts with (internal).
#ifndef DEPOTDUMP_ENVIRONMENT_H
#define DEPOTDUMP_ENVIRONMENT_H

#include <depotdump/error.h>
#include <depotdump/run.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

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
std::optional<std::string_view> variableValue(std::span<const std::string> environment,
                                              std::string_view name) noexcept;

}  // namespace p4::detail

#endif

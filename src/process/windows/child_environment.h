// SPDX-License-Identifier: MIT
// child_environment.h: the calling process's environment in UTF-8, and the
// block of UTF-16 entries CreateProcessW takes (internal).
#ifndef DEPOTDUMP_CHILD_ENVIRONMENT_H
#define DEPOTDUMP_CHILD_ENVIRONMENT_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

// The calling process's environment (GetEnvironmentStringsW) in UTF-8, one
// string an entry, in the system's order; "=C:=C:\ws" and the like among
// them.
std::vector<std::string> currentEnvironmentEntries();

// The entries as one block for CREATE_UNICODE_ENVIRONMENT: each in UTF-16
// ended by a zero, sorted by name without case as Windows expects, the
// block ended by one more zero; nullopt when an entry is not valid UTF-8.
std::optional<std::wstring> environmentBlock(std::span<const std::string_view> entries);

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// environment_block.h: the calling process's environment, and the entries a
// child gets in the form execve takes them (internal).
#ifndef DEPOTDUMP_ENVIRONMENT_BLOCK_H
#define DEPOTDUMP_ENVIRONMENT_BLOCK_H

#include <span>
#include <string_view>
#include <vector>

namespace p4::detail {

// The calling process's environment, as firstOfEachName passes it on: views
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

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// Dict::erase: removing the entry of one key, the key index kept right.
#include "dict_erase.h"

#include <utility>

namespace p4 {

namespace detail {

void eraseEntryAt(Block* block, std::size_t pos) noexcept {
  DictEntry* entries = slots<DictEntry>(block);
  entries[pos].~DictEntry();
  std::size_t after = block->size - pos - 1;
  if (after != 0)
    std::memmove(static_cast<void*>(&entries[pos]), &entries[pos + 1], after * sizeof(DictEntry));
  --block->size;
  if (block->index != nullptr) removeFromIndex(block->index, pos);
}

namespace {
// The entry position of a value that the Dict's lookup found.
std::size_t positionOf(const Block* block, const Value* found) noexcept {
  auto offset =
      reinterpret_cast<const char*>(found) - reinterpret_cast<const char*>(slots<DictEntry>(block));
  return static_cast<std::size_t>(offset) / sizeof(DictEntry);
}

// Removes the entry of a value the const lookup found (which left every
// string as it was), if it found one.
bool eraseFound(Block* block, const Value* found) noexcept {
  if (found == nullptr) return false;
  eraseEntryAt(block, positionOf(block, found));
  return true;
}
}  // namespace

}  // namespace detail

bool Dict::erase(const Value& key) noexcept {
  return detail::eraseFound(block_, std::as_const(*this).find(key));
}

bool Dict::erase(std::string_view key) noexcept {
  return detail::eraseFound(block_, std::as_const(*this).find(key));
}

}  // namespace p4

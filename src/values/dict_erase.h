// SPDX-License-Identifier: MIT
// dict_erase.h: removing entries from a Dict (internal): the one entry of a
// key, or every entry a test picks, in one pass.
#ifndef DEPOTDUMP_DICT_ERASE_H
#define DEPOTDUMP_DICT_ERASE_H

#include <depotdump/value.h>

#include <cstddef>
#include <cstring>

#include "key_index.h"
#include "value_access.h"

namespace p4::detail {

// Removes entry `pos` of a Dict's block; the later entries close up.
void eraseEntryAt(Block* block, std::size_t pos) noexcept;

// Removes every entry for which `remove(entry)` is true, the others closing
// up in their order, then enters the keys left in the index anew: one pass
// however many go, where erasing them one by one would move the later
// entries once for each. Returns how many were removed.
template <class Remove>
std::size_t eraseIf(Dict& dict, Remove remove) noexcept {
  Block* block = ValueAccess::block(dict);
  if (block == nullptr) return 0;
  DictEntry* entries = slots<DictEntry>(block);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < block->size; ++i) {
    if (remove(static_cast<const DictEntry&>(entries[i]))) {
      entries[i].~DictEntry();
      continue;
    }
    // Entries are relocated as plain bytes (see value_access.h).
    if (kept != i) std::memcpy(static_cast<void*>(&entries[kept]), &entries[i], sizeof(DictEntry));
    ++kept;
  }
  std::size_t removed = block->size - kept;
  block->size = static_cast<std::uint32_t>(kept);
  if (removed != 0 && block->index != nullptr) reindex(block->index, entries, kept);
  return removed;
}

}  // namespace p4::detail

#endif  // DEPOTDUMP_DICT_ERASE_H

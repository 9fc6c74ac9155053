// SPDX-License-Identifier: MIT
// The hash index of large Dicts (internal): which Dicts have one, and
// building, growing and probing it.
#ifndef DEPOTDUMP_KEY_INDEX_H
#define DEPOTDUMP_KEY_INDEX_H

#include <cstddef>
#include <cstdint>

#include "keys.h"

namespace p4::detail {

// Dicts above this many entries keep a hash index of entry positions.
inline constexpr std::size_t kLinearLookupMax = 16;
// Whether a Dict of `entries` entries has an index. Keys that are never
// looked up count too: a record of a few findable keys among many NaN keys
// would otherwise scan every entry on each lookup.
inline bool needsIndex(std::size_t entries) noexcept { return entries > kLinearLookupMax; }

// The hash index of a Dict: index[0] holds the mask, index[1 + i] slot i.
// A slot is 0 when empty, else the low 32 bits of the key's hash in its high
// half and the entry position + 1 in its low half: probes compare hashes
// before touching an entry, and growing never rehashes a key.
std::uint64_t* buildIndex(const DictEntry* entries, std::size_t n);
// The index of n entries that may repeat keys, as a decoded Dict's do before
// it closes: each repeated key is folded into the entry it repeats (the later
// key and value replace the earlier ones there), the entries left are moved
// together in their order, and `n` becomes their number. Everything it
// allocates is allocated first: when it throws, the entries are unchanged.
std::uint64_t* buildIndexFolding(DictEntry* entries, std::size_t& n);
std::size_t findInIndex(const std::uint64_t* index, const DictEntry* entries, const Value& key,
                        std::uint64_t hash) noexcept;
// A copy of the index, for a copied Dict.
std::uint64_t* copyIndex(const std::uint64_t* index);
// Frees an index (nullptr too). Every index is freed here, never with free:
// large ones are mapped on their own.
void releaseIndex(std::uint64_t* index) noexcept;
// Grows the index so that entries up to position n - 1 can be added without
// allocating.
void reserveIndex(std::uint64_t*& index, std::size_t n);
// Adds entry `pos`, whose key has `hash`, growing the index as needed.
void addToIndex(std::uint64_t*& index, std::size_t pos, std::uint64_t hash);
// Takes entry `pos` out of the index and moves the positions above it down
// by one, as when the entry is removed and the later ones close up; the
// probe runs stay unbroken. Allocates nothing.
void removeFromIndex(std::uint64_t* index, std::size_t pos) noexcept;
// Enters the findable keys of entries [0, n) anew, the index cleared first,
// after entries were removed from among them. Allocates nothing: the index
// already has room for more entries than remain.
void reindex(std::uint64_t* index, const DictEntry* entries, std::size_t n) noexcept;

}  // namespace p4::detail

#endif  // DEPOTDUMP_KEY_INDEX_H

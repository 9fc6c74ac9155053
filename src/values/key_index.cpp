// SPDX-License-Identifier: MIT
// The hash index of large Dicts: built in one pass or by partitions, with
// repeated keys folded; grown and probed.
#include "key_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hashing.h"
#include "prefault.h"
#include "system/system_calls.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace p4::detail {

namespace {
// An index of this many slots or more (8 MiB) is mapped on its own rather
// than taken from the allocator: a wide Dict's index is allocated while the
// decoder's stack of its entries may still have to grow into its block, and
// on the heap it would sit right behind that stack, where the stack's
// growth would have to copy it all past the index. Mapped memory comes
// cleared and goes back whole when freed. Every page of it is written, so
// it is backed ahead in one call rather than by a fault per page.
constexpr std::size_t kMappedIndexSlots = std::size_t{1} << 20;

std::size_t indexBytes(std::size_t slotCount) noexcept {
  return (slotCount + 1) * sizeof(std::uint64_t);  // the mask and the slots
}

// Storage for an index of `slotCount` slots, cleared when `cleared`.
std::uint64_t* newIndexStorage(std::size_t slotCount, bool cleared) {
  void* memory = nullptr;
  if (slotCount >= kMappedIndexSlots) {
    memory = system::mapPages(indexBytes(slotCount));
    if (memory == nullptr) throw std::bad_alloc();
    prefaultForWriting(memory, indexBytes(slotCount));
  } else {
    memory = cleared ? std::calloc(slotCount + 1, sizeof(std::uint64_t))
                     : std::malloc(indexBytes(slotCount));
    if (memory == nullptr) throw std::bad_alloc();
  }
  auto* index = static_cast<std::uint64_t*>(memory);
  index[0] = slotCount - 1;
  return index;
}

std::uint64_t* allocateIndex(std::size_t slotCount) { return newIndexStorage(slotCount, true); }

// An index whose slots the caller writes, every one of them.
std::uint64_t* allocateUnclearedIndex(std::size_t slotCount) {
  return newIndexStorage(slotCount, false);
}

std::size_t indexMask(const std::uint64_t* index) noexcept {
  return static_cast<std::size_t>(index[0]);
}

// A slot value: the low 32 bits of the key's hash in the high half, the
// entry position + 1 in the low half.
std::uint64_t slotValue(std::uint64_t hash, std::size_t pos) noexcept {
  return (hash << 32) | (pos + 1);
}

// The low 32 bits of the key's hash that a slot value holds.
std::uint32_t hashIn(std::uint64_t slotValue) noexcept {
  return static_cast<std::uint32_t>(slotValue >> 32);
}

std::size_t positionIn(std::uint64_t slotValue) noexcept {
  return static_cast<std::uint32_t>(slotValue) - 1;
}

void placeSlot(std::uint64_t* index, std::uint64_t slotValue) noexcept {
  std::size_t mask = indexMask(index);
  for (std::size_t slot = hashIn(slotValue) & mask;; slot = (slot + 1) & mask) {
    if (index[1 + slot] == 0) {
      index[1 + slot] = slotValue;
      return;
    }
  }
}

std::size_t indexSlotsFor(std::size_t n) noexcept {
  std::size_t slots = 64;
  while (slots < 2 * n) slots *= 2;
  return slots;
}
}  // namespace

std::uint64_t* buildIndex(const DictEntry* entries, std::size_t n) {
  std::uint64_t* index = allocateIndex(indexSlotsFor(n + 1));
  for (std::size_t i = 0; i < n; ++i)
    if (isFindableKey(entries[i].key)) placeSlot(index, slotValue(hashKey(entries[i].key), i));
  return index;
}

namespace {
// An index of up to 2^kDirectShift slots (2 MiB) is built in one pass over
// the entries, the slots of a batch of keys fetched together. A larger one is
// built in partitions of 2^kPartitionShift slots (32 KiB), one after the
// other, so that placing keys stays within a few pages that are in cache
// instead of touching a random page of the whole index for every key. (The
// sizes are where each way measured faster.)
constexpr std::size_t kDirectShift = 18;
constexpr std::size_t kPartitionShift = 12;

// The key tag of an entry whose Values were moved into an earlier entry: its
// bytes are forgotten, never destroyed, and compacting drops it.
constexpr std::uint8_t kTagFolded = 0xff;

std::size_t partitionsOf(const std::uint64_t* index) noexcept {
  std::size_t mask = indexMask(index);
  return (mask >> kDirectShift) == 0 ? 1 : (mask >> kPartitionShift) + 1;
}

// Moves entry `later` over entry `earlier`, whose key is equal, and marks
// `later` folded.
[[gnu::noinline]] void foldInto(DictEntry* entries, std::size_t earlier,
                                std::size_t later) noexcept {
  replaceEntry(entries, earlier, later);
  std::memset(static_cast<void*>(&entries[later]), 0, sizeof(DictEntry));
  ValueAccess::setTagOnly(entries[later].key, kTagFolded);
}

// Enters one entry's slot value, or folds the entry into the earlier entry
// whose key is equal; true when it folded.
[[gnu::always_inline]] inline bool placeOrFold(std::uint64_t* index, DictEntry* entries,
                                               std::uint64_t item) noexcept {
  std::size_t mask = indexMask(index);
  const std::uint32_t wanted = hashIn(item);
  for (std::size_t slot = wanted & mask;; slot = (slot + 1) & mask) {
    std::uint64_t at = index[1 + slot];
    if (at == 0) {
      index[1 + slot] = item;
      return false;
    }
    if (hashIn(at) != wanted) continue;
    if (!keysEqual(entries[positionIn(at)].key, entries[positionIn(item)].key)) continue;
    foldInto(entries, positionIn(at), positionIn(item));
    return true;
  }
}

// The slot values of the findable keys among entries [first, end), in order;
// returns their number. Keys compared by their bytes are hashed four at a
// time.
[[gnu::always_inline]] inline bool allByBytes(const DictEntry* e) noexcept {
  return isEqualByBytes(ValueAccess::tag(e[0].key)) && isEqualByBytes(ValueAccess::tag(e[1].key)) &&
         isEqualByBytes(ValueAccess::tag(e[2].key)) && isEqualByBytes(ValueAccess::tag(e[3].key));
}

[[gnu::always_inline]] inline std::size_t slotValuesOf(const DictEntry* entries, std::size_t first,
                                                       std::size_t end,
                                                       std::uint64_t* out) noexcept {
  const SipKey& processKey = processHashKey();
  std::size_t items = 0;
  for (std::size_t i = first; i < end;) {
    if (i + 4 <= end && allByBytes(entries + i)) {
      std::uint64_t hashes[4];
      hashFourByBytes(entries + i, processKey, hashes);
      for (std::size_t j = 0; j < 4; ++j) out[items++] = slotValue(hashes[j], i + j);
      i += 4;
      continue;
    }
    if (isFindableKey(entries[i].key))
      out[items++] = slotValue(hashKey(entries[i].key, processKey), i);
    ++i;
  }
  return items;
}

#if defined(__x86_64__)
[[gnu::target("avx512f,avx512vl")]] std::size_t slotValuesAvx512(const DictEntry* entries,
                                                                 std::size_t first, std::size_t end,
                                                                 std::uint64_t* out) noexcept {
  return slotValuesOf(entries, first, end, out);
}
[[gnu::target("avx2")]] std::size_t slotValuesAvx2(const DictEntry* entries, std::size_t first,
                                                   std::size_t end, std::uint64_t* out) noexcept {
  return slotValuesOf(entries, first, end, out);
}
#endif

std::size_t slotValuesPlain(const DictEntry* entries, std::size_t first, std::size_t end,
                            std::uint64_t* out) noexcept {
  return slotValuesOf(entries, first, end, out);
}

#if defined(__x86_64__)
// The vector variants this processor runs with its system saving their
// registers. Asked of the processor when the first index is built, rather
// than by the compiler runtime's check, which runs at the start of every
// program linked with it and costs a short run its cpuid instructions.
struct VectorSupport {
  bool avx512 = false;  // AVX-512 F and VL
  bool avx2 = false;
};

VectorSupport detectVectorSupport() noexcept {
  VectorSupport support;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
    return support;
  unsigned savedLow = 0, savedHigh = 0;
  __asm__("xgetbv" : "=a"(savedLow), "=d"(savedHigh) : "c"(0));
  (void)savedHigh;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return support;
  constexpr unsigned kYmmState = 0x6;   // SSE and AVX registers
  constexpr unsigned kZmmState = 0xe6;  // and the AVX-512 mask and upper registers
  support.avx2 = (savedLow & kYmmState) == kYmmState && (b & bit_AVX2) != 0;
  support.avx512 =
      (savedLow & kZmmState) == kZmmState && (b & bit_AVX512F) != 0 && (b & bit_AVX512VL) != 0;
  return support;
}

const VectorSupport& vectorSupport() noexcept {
  static const VectorSupport support = detectVectorSupport();
  return support;
}
#endif

std::size_t findableSlotValues(const DictEntry* entries, std::size_t first, std::size_t end,
                               std::uint64_t* out) noexcept {
#if defined(__x86_64__)
  if (vectorSupport().avx512) return slotValuesAvx512(entries, first, end, out);
  if (vectorSupport().avx2) return slotValuesAvx2(entries, first, end, out);
#endif
  return slotValuesPlain(entries, first, end, out);
}

// Enters the findable keys of entries [0, n) into an empty index in stream
// order, so that a repeated key always meets the entry it repeats; true when
// any was folded.
bool placeDirect(std::uint64_t* index, DictEntry* entries, std::size_t n) noexcept {
  std::size_t mask = indexMask(index);
  constexpr std::size_t kBatch = 32;
  std::uint64_t batch[kBatch];
  bool folded = false;
  for (std::size_t start = 0; start < n; start += kBatch) {
    std::size_t end = start + kBatch < n ? start + kBatch : n;
    std::size_t items = findableSlotValues(entries, start, end, batch);
    for (std::size_t j = 0; j < items; ++j)
      __builtin_prefetch(&index[1 + (hashIn(batch[j]) & mask)], 1);
    for (std::size_t j = 0; j < items; ++j) folded |= placeOrFold(index, entries, batch[j]);
  }
  return folded;
}

constexpr std::size_t kPartitionSlots = std::size_t{1} << kPartitionShift;
// A partition is filled in local slots that stay in cache: its own, then as
// many again for the probe runs that pass its end into the next partition.
constexpr std::size_t kLocalSlots = 2 * kPartitionSlots;

enum class Placed { added, folded, overflow };

// As placeOrFold, into the local slots of the item's partition.
[[gnu::always_inline]] inline Placed placeOrFoldLocal(std::uint64_t* local, DictEntry* entries,
                                                      std::uint64_t item) noexcept {
  const std::uint32_t wanted = hashIn(item);
  for (std::size_t slot = wanted & (kPartitionSlots - 1); slot < kLocalSlots; ++slot) {
    std::uint64_t at = local[slot];
    if (at == 0) {
      local[slot] = item;
      return Placed::added;
    }
    if (hashIn(at) != wanted) continue;
    if (!keysEqual(entries[positionIn(at)].key, entries[positionIn(item)].key)) continue;
    foldInto(entries, positionIn(at), positionIn(item));
    return Placed::folded;
  }
  return Placed::overflow;
}

// Enters the entries not folded yet into the whole index, cleared first, in
// stream order; true when any was or is folded. This is the way for a probe
// run longer than the local slots, and for items that crowd into the last
// partitions (a key repeated many times).
bool placeGlobally(std::uint64_t* index, DictEntry* entries, std::size_t n) noexcept {
  std::memset(index + 1, 0, (indexMask(index) + 1) * sizeof(std::uint64_t));
  const SipKey& processKey = processHashKey();
  bool folded = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (ValueAccess::tag(entries[i].key) == kTagFolded) {
      folded = true;
      continue;
    }
    if (isFindableKey(entries[i].key))
      folded |= placeOrFold(index, entries, slotValue(hashKey(entries[i].key, processKey), i));
  }
  return folded;
}

// The key hashes (their low 32 bits, as slot values keep them) of the
// findable keys among n entries, in stream order, and the number of them
// that falls into each partition, in starts[p + 1]; returns their number.
std::size_t countByPartition(std::size_t mask, const DictEntry* entries, std::size_t n,
                             std::uint32_t* hashes, std::vector<std::size_t>& starts) noexcept {
  constexpr std::size_t kBatch = 32;
  std::uint64_t batch[kBatch];
  std::fill(starts.begin(), starts.end(), 0);
  std::size_t items = 0;
  for (std::size_t start = 0; start < n; start += kBatch) {
    std::size_t got = findableSlotValues(entries, start, std::min(start + kBatch, n), batch);
    for (std::size_t j = 0; j < got; ++j) {
      std::uint32_t hash = hashIn(batch[j]);
      hashes[items++] = hash;
      ++starts[((hash & mask) >> kPartitionShift) + 1];
    }
  }
  return items;
}

// Whether writing the partitions one after the other leaves the items of
// the later ones alone, when the items fill the last `items` slots of the
// index in partition order: up to each partition's end, the slots written
// must stay below the first item not placed yet. `counts[p + 1]` is
// partition p's number of items.
bool fitsBehindItems(const std::vector<std::size_t>& counts, std::size_t slots,
                     std::size_t items) noexcept {
  std::size_t placed = 0;
  for (std::size_t p = 0; p + 1 < counts.size(); ++p) {
    placed += counts[p + 1];
    if (((p + 1) << kPartitionShift) > slots - items + placed) return false;
  }
  return true;
}

// Scatters the items, each the slot value of hashes[j] and the position of
// the j-th findable key, into byPartition in partition order, in stream
// order within each; starts[p] becomes the end of partition p's items.
void scatterByPartition(std::size_t mask, const DictEntry* entries, std::size_t n,
                        const std::uint32_t* hashes, std::size_t items,
                        std::vector<std::size_t>& starts, std::uint64_t* byPartition) noexcept {
  for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
  for (std::size_t j = 0, i = 0; j < items; ++j, ++i) {
    // Keys that equal no key have no item: skip their entries.
    if (items != n)
      while (!isFindableKey(entries[i].key)) ++i;
    std::uint32_t hash = hashes[j];
    byPartition[starts[(hash & mask) >> kPartitionShift]++] = slotValue(hash, i);
  }
}

// As placeDirect, one partition after the other, in stream order within each
// (a repeated key has the same hash, so the same partition). Every slot of
// the index is written, so it need not be cleared first. The index's own
// slots hold the work: the hashes in stream order at its start, the items in
// partition order at its end, which the partitions written from the start
// overtake only once they have been placed (checked first: skewed items go
// the global way). `local` holds kLocalSlots slot values, `starts` one more
// than the partitions. Needs slots of at least 1.5 times n.
bool placeByPartition(std::uint64_t* index, DictEntry* entries, std::size_t n, std::uint64_t* local,
                      std::vector<std::size_t>& starts) noexcept {
  std::size_t mask = indexMask(index);
  std::uint64_t* slots = index + 1;
  auto* hashes = reinterpret_cast<std::uint32_t*>(slots);
  std::size_t items = countByPartition(mask, entries, n, hashes, starts);
  if (!fitsBehindItems(starts, mask + 1, items)) return placeGlobally(index, entries, n);
  std::uint64_t* byPartition = slots + (mask + 1 - items);
  scatterByPartition(mask, entries, n, hashes, items, starts, byPartition);
  // Now partition p's items are [starts[p - 1], starts[p]).
  std::fill(local, local + kLocalSlots, 0);
  bool folded = false;
  std::size_t carried = 0;  // the runs that passed the end of the previous partition
  for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
    for (std::size_t j = p == 0 ? 0 : starts[p - 1]; j < starts[p]; ++j) {
      Placed placed = placeOrFoldLocal(local, entries, byPartition[j]);
      if (placed == Placed::overflow) return placeGlobally(index, entries, n);
      folded |= placed == Placed::folded;
    }
    std::memcpy(index + 1 + (p << kPartitionShift), local, kPartitionSlots * sizeof(std::uint64_t));
    // A run that passes a partition's end is contiguous from there.
    carried = 0;
    while (carried < kPartitionSlots && local[kPartitionSlots + carried] != 0) ++carried;
    std::memcpy(local, local + kPartitionSlots, carried * sizeof(std::uint64_t));
    std::fill(local + carried, local + kPartitionSlots + carried, 0);
  }
  // The runs that pass the last partition's end go on at the index's start.
  for (std::size_t j = 0; j < carried; ++j) placeSlot(index, local[j]);
  return folded;
}

bool placeAll(std::uint64_t* index, DictEntry* entries, std::size_t n, std::uint64_t* local,
              std::vector<std::size_t>& starts) noexcept {
  if (partitionsOf(index) == 1) return placeDirect(index, entries, n);
  return placeByPartition(index, entries, n, local, starts);
}

// Moves the entries that were not folded together; returns their number.
std::size_t dropFolded(DictEntry* entries, std::size_t n) noexcept {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (ValueAccess::tag(entries[i].key) == kTagFolded) continue;
    if (kept != i) std::memcpy(static_cast<void*>(&entries[kept]), &entries[i], sizeof(DictEntry));
    ++kept;
  }
  return kept;
}

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
struct IndexDeleter {
  void operator()(std::uint64_t* index) const noexcept { releaseIndex(index); }
};

// The slots of an index built once at its final size: at least 1.5 times
// its keys (a load of at most two thirds), which also leaves room for the
// work of a partitioned build (see placeByPartition).
std::size_t builtIndexSlotsFor(std::size_t n) noexcept {
  std::size_t slots = 64;
  while (slots < n + n / 2 + 1) slots *= 2;
  return slots;
}
}  // namespace

std::uint64_t* buildIndexFolding(DictEntry* entries, std::size_t& n) {
  std::size_t slots = builtIndexSlotsFor(n);
  bool partitioned = (slots - 1) >> kDirectShift != 0;
  std::unique_ptr<std::uint64_t, IndexDeleter> index(partitioned ? allocateUnclearedIndex(slots)
                                                                 : allocateIndex(slots));
  std::unique_ptr<std::uint64_t, FreeDeleter> local;
  std::vector<std::size_t> starts;
  if (partitioned) {
    local.reset(static_cast<std::uint64_t*>(std::malloc(kLocalSlots * sizeof(std::uint64_t))));
    if (local == nullptr) throw std::bad_alloc();
    starts.resize(partitionsOf(index.get()) + 1);
  }
  if (placeAll(index.get(), entries, n, local.get(), starts)) {
    // Folding moved entries: the positions in the index are stale. Entering
    // the remaining, distinct keys again costs at most a second pass.
    n = dropFolded(entries, n);
    if (!partitioned) std::memset(index.get() + 1, 0, slots * sizeof(std::uint64_t));
    placeAll(index.get(), entries, n, local.get(), starts);
  }
  return index.release();
}

std::size_t findInIndex(const std::uint64_t* index, const DictEntry* entries, const Value& key,
                        std::uint64_t hash) noexcept {
  std::size_t mask = indexMask(index);
  const std::uint32_t wanted = hashIn(slotValue(hash, 0));
  for (std::size_t slot = wanted & mask;; slot = (slot + 1) & mask) {
    std::uint64_t at = index[1 + slot];
    if (at == 0) return kNotFound;
    if (hashIn(at) != wanted) continue;
    if (keysEqual(entries[positionIn(at)].key, key)) return positionIn(at);
  }
}

std::uint64_t* copyIndex(const std::uint64_t* index) {
  const std::size_t slotCount = indexMask(index) + 1;
  std::uint64_t* copy = newIndexStorage(slotCount, false);
  std::memcpy(copy, index, indexBytes(slotCount));
  return copy;
}

void releaseIndex(std::uint64_t* index) noexcept {
  if (index == nullptr) return;
  const std::size_t slotCount = indexMask(index) + 1;
  if (slotCount >= kMappedIndexSlots)
    system::unmapPages(index, indexBytes(slotCount));
  else
    std::free(index);
}

void reserveIndex(std::uint64_t*& index, std::size_t n) {
  std::size_t slots = indexMask(index) + 1;
  if (2 * n <= slots) return;
  std::uint64_t* grown = allocateIndex(indexSlotsFor(n));
  for (std::size_t i = 0; i < slots; ++i)
    if (index[1 + i] != 0) placeSlot(grown, index[1 + i]);
  releaseIndex(index);
  index = grown;
}

void addToIndex(std::uint64_t*& index, std::size_t pos, std::uint64_t hash) {
  reserveIndex(index, pos + 1);
  placeSlot(index, slotValue(hash, pos));
}

namespace {
// Whether `home` lies in the cyclic run of slots (hole, at].
bool isCyclicallyBetween(std::size_t hole, std::size_t home, std::size_t at) noexcept {
  return hole <= at ? hole < home && home <= at : hole < home || home <= at;
}
}  // namespace

void removeFromIndex(std::uint64_t* index, std::size_t pos) noexcept {
  std::size_t mask = indexMask(index);
  std::size_t hole = kNotFound;
  for (std::size_t slot = 0; slot <= mask; ++slot) {
    std::uint64_t& at = index[1 + slot];
    if (at == 0 || positionIn(at) < pos) continue;
    if (positionIn(at) == pos)
      hole = slot;
    else
      --at;  // the position is in the low half, above 0
  }
  if (hole == kNotFound) return;
  // Linear probing without tombstones: each later slot of the run moves into
  // the hole unless its key's home slot lies between the hole and it, where
  // a probe would no longer reach it.
  for (std::size_t slot = (hole + 1) & mask;; slot = (slot + 1) & mask) {
    std::uint64_t at = index[1 + slot];
    if (at == 0) break;
    if (isCyclicallyBetween(hole, (at >> 32) & mask, slot)) continue;
    index[1 + hole] = at;
    hole = slot;
  }
  index[1 + hole] = 0;
}

void reindex(std::uint64_t* index, const DictEntry* entries, std::size_t n) noexcept {
  std::memset(index + 1, 0, (indexMask(index) + 1) * sizeof(std::uint64_t));
  for (std::size_t i = 0; i < n; ++i)
    if (isFindableKey(entries[i].key)) placeSlot(index, slotValue(hashKey(entries[i].key), i));
}

}  // namespace p4::detail

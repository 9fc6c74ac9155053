// SPDX-License-Identifier: MIT
// Key equality, key hashing and the hash index of large Dicts.
#include "key_index.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace p4::detail {

using VA = ValueAccess;

namespace {
std::uint64_t load64(const char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

std::uint64_t hashBytes(const char* p, std::size_t n) noexcept {
  SipHash13 h(processHashKey());
  std::uint64_t last = std::uint64_t{n} << 56;
  for (; n >= 8; p += 8, n -= 8) h.absorb(load64(p));
  if (n != 0) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    last |= tail;
  }
  return h.finish(last);
}

bool fillFromKernel(void* out, std::size_t n) noexcept {
  auto* bytes = static_cast<unsigned char*>(out);
  while (n != 0) {
    ssize_t got = getrandom(bytes, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool fillFromDevice(void* out, std::size_t n) noexcept {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  while (n != 0) {
    ssize_t got = read(fd, bytes, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  close(fd);
  return n == 0;
}

SipKey randomKey() noexcept {
  SipKey key{};
  if (fillFromKernel(&key, sizeof key) || fillFromDevice(&key, sizeof key)) return key;
  // No random source at all: the clock and the address layout still differ
  // from run to run, which beats a fixed key.
  key.k0 = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^
           (std::uint64_t{static_cast<unsigned>(getpid())} << 32);
  return key;
}
}  // namespace

const SipKey& processHashKey() noexcept {
  static const SipKey key = randomKey();
  return key;
}

bool keysEqual(const Value& a, const Value& b) noexcept {
  std::uint8_t ta = VA::tag(a), tb = VA::tag(b);
  if (isEqualByBytes(ta)) return std::memcmp(VA::raw(a), VA::raw(b), 16) == 0;
  if (a.isString()) return b.isString() && tb != kTagInlineString && a.asString() == b.asString();
  if (ta == kTagFloat64) return tb == kTagFloat64 && a.asFloat64() == b.asFloat64();
  return false;
}

std::uint64_t hashKeySlow(const Value& key) noexcept {
  switch (VA::tag(key)) {
    case kTagFloat64: {
      double d = key.asFloat64();
      if (d == 0) d = 0;  // -0.0 and 0.0 are one key
      SipHash13 h(processHashKey());
      h.absorb(std::bit_cast<std::uint64_t>(d));
      return h.finish(std::uint64_t{8} << 56);
    }
    default: {
      std::string_view s = key.asString();
      return hashBytes(s.data(), s.size());
    }
  }
}

std::size_t findLinear(const DictEntry* entries, std::size_t n, const Value& key) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    if (keysEqual(entries[i].key, key)) return i;
  return kNotFound;
}

namespace {
std::uint64_t* allocateIndex(std::size_t slotCount) {
  auto* index = static_cast<std::uint64_t*>(std::calloc(slotCount + 1, sizeof(std::uint64_t)));
  if (index == nullptr) throw std::bad_alloc();
  index[0] = slotCount - 1;
  return index;
}

// An index whose slots the caller writes, every one of them.
std::uint64_t* allocateUnclearedIndex(std::size_t slotCount) {
  auto* index = static_cast<std::uint64_t*>(std::malloc((slotCount + 1) * sizeof(std::uint64_t)));
  if (index == nullptr) throw std::bad_alloc();
  index[0] = slotCount - 1;
  return index;
}

std::size_t indexMask(const std::uint64_t* index) noexcept {
  return static_cast<std::size_t>(index[0]);
}

void placeSlot(std::uint64_t* index, std::uint64_t slotValue) noexcept {
  std::size_t mask = indexMask(index);
  for (std::size_t slot = (slotValue >> 32) & mask;; slot = (slot + 1) & mask) {
    if (index[1 + slot] == 0) {
      index[1 + slot] = slotValue;
      return;
    }
  }
}

std::uint64_t slotValue(std::uint64_t hash, std::size_t pos) noexcept {
  return (hash << 32) | (pos + 1);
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

std::size_t positionIn(std::uint64_t slotValue) noexcept {
  return static_cast<std::uint32_t>(slotValue) - 1;
}

// Moves entry `later` over entry `earlier`, whose key is equal.
[[gnu::noinline]] void foldInto(DictEntry* entries, std::size_t earlier,
                                std::size_t later) noexcept {
  entries[earlier].key.~Value();
  entries[earlier].value.~Value();
  std::memcpy(static_cast<void*>(&entries[earlier]), &entries[later], sizeof(DictEntry));
  std::memset(static_cast<void*>(&entries[later]), 0, sizeof(DictEntry));
  VA::raw(entries[later].key)[15] = kTagFolded;
}

// Enters one entry's slot value, or folds the entry into the earlier entry
// whose key is equal; true when it folded.
[[gnu::always_inline]] inline bool placeOrFold(std::uint64_t* index, DictEntry* entries,
                                               std::uint64_t item) noexcept {
  std::size_t mask = indexMask(index);
  auto wanted = static_cast<std::uint32_t>(item >> 32);
  for (std::size_t slot = wanted & mask;; slot = (slot + 1) & mask) {
    std::uint64_t at = index[1 + slot];
    if (at == 0) {
      index[1 + slot] = item;
      return false;
    }
    if (static_cast<std::uint32_t>(at >> 32) != wanted) continue;
    if (!keysEqual(entries[positionIn(at)].key, entries[positionIn(item)].key)) continue;
    foldInto(entries, positionIn(at), positionIn(item));
    return true;
  }
}

// The slot values of the findable keys among entries [first, end), in order;
// returns their number. Keys compared by their bytes are hashed four at a
// time, lane by lane the same SipHash-1-3 as hashKey: the rounds of four
// independent keys share vector instructions.
using Lanes = std::uint64_t __attribute__((vector_size(32)));

// Vectors are passed by reference only: by value their ABI would depend on
// the instruction set a function is compiled for.
template <int Shift>
[[gnu::always_inline]] inline void rotlLanes(Lanes& x) noexcept {
  x = (x << Shift) | (x >> (64 - Shift));
}

struct SipLanes {
  Lanes v0, v1, v2, v3;
};

[[gnu::always_inline]] inline void sipRound(SipLanes& s) noexcept {
  s.v0 += s.v1;
  rotlLanes<13>(s.v1);
  s.v1 ^= s.v0;
  rotlLanes<32>(s.v0);
  s.v2 += s.v3;
  rotlLanes<16>(s.v3);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  rotlLanes<21>(s.v3);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  rotlLanes<17>(s.v1);
  s.v1 ^= s.v2;
  rotlLanes<32>(s.v2);
}

[[gnu::always_inline]] inline void sipAbsorb(SipLanes& s, const Lanes& m) noexcept {
  s.v3 ^= m;
  sipRound(s);
  s.v0 ^= m;
}

// hashKey of four keys that are all compared by their bytes.
[[gnu::always_inline]] inline void hashFourByBytes(const DictEntry* e, const SipKey& key,
                                                   std::uint64_t out[4]) noexcept {
  Lanes lo, hi;
  for (int j = 0; j < 4; ++j) {
    const char* raw = reinterpret_cast<const char*>(VA::raw(e[j].key));
    lo[j] = load64(raw);
    hi[j] = load64(raw + 8);
  }
  const Lanes k0 = Lanes{} + key.k0, k1 = Lanes{} + key.k1;
  SipLanes s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  sipAbsorb(s, lo);
  sipAbsorb(s, hi);
  const Lanes last = Lanes{} + (std::uint64_t{16} << 56);
  sipAbsorb(s, last);
  s.v2 ^= 0xff;
  sipRound(s);
  sipRound(s);
  sipRound(s);
  Lanes h = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  for (int j = 0; j < 4; ++j) out[j] = h[j];
}

[[gnu::always_inline]] inline bool allByBytes(const DictEntry* e) noexcept {
  return isEqualByBytes(VA::tag(e[0].key)) && isEqualByBytes(VA::tag(e[1].key)) &&
         isEqualByBytes(VA::tag(e[2].key)) && isEqualByBytes(VA::tag(e[3].key));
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

std::size_t findableSlotValues(const DictEntry* entries, std::size_t first, std::size_t end,
                               std::uint64_t* out) noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512vl")) return slotValuesAvx512(entries, first, end, out);
  if (__builtin_cpu_supports("avx2")) return slotValuesAvx2(entries, first, end, out);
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
      __builtin_prefetch(&index[1 + ((batch[j] >> 32) & mask)], 1);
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
  auto wanted = static_cast<std::uint32_t>(item >> 32);
  for (std::size_t slot = wanted & (kPartitionSlots - 1); slot < kLocalSlots; ++slot) {
    std::uint64_t at = local[slot];
    if (at == 0) {
      local[slot] = item;
      return Placed::added;
    }
    if (static_cast<std::uint32_t>(at >> 32) != wanted) continue;
    if (!keysEqual(entries[positionIn(at)].key, entries[positionIn(item)].key)) continue;
    foldInto(entries, positionIn(at), positionIn(item));
    return Placed::folded;
  }
  return Placed::overflow;
}

// Enters `count` items into the whole index, cleared first, skipping those
// whose entries were folded already; true when any was or is folded. This is
// the way for a probe run longer than the local slots.
bool placeGlobally(std::uint64_t* index, DictEntry* entries, const std::uint64_t* items,
                   std::size_t count) noexcept {
  std::memset(index + 1, 0, (indexMask(index) + 1) * sizeof(std::uint64_t));
  bool folded = false;
  for (std::size_t j = 0; j < count; ++j) {
    if (VA::tag(entries[positionIn(items[j])].key) == kTagFolded) {
      folded = true;
      continue;
    }
    folded |= placeOrFold(index, entries, items[j]);
  }
  return folded;
}

// As placeDirect, one partition after the other, in stream order within each
// (a repeated key has the same hash, so the same partition). Every slot of
// the index is written, so it need not be cleared first. `scratch` holds 2n
// + kLocalSlots slot values, `starts` one more than the partitions.
bool placeByPartition(std::uint64_t* index, DictEntry* entries, std::size_t n,
                      std::uint64_t* scratch, std::vector<std::size_t>& starts) noexcept {
  std::size_t mask = indexMask(index);
  auto partitionOf = [&](std::uint64_t item) { return ((item >> 32) & mask) >> kPartitionShift; };
  std::fill(starts.begin(), starts.end(), 0);
  std::uint64_t* inStreamOrder = scratch;
  std::uint64_t* byPartition = scratch + n;
  std::uint64_t* local = scratch + 2 * n;
  std::size_t items = findableSlotValues(entries, 0, n, inStreamOrder);
  for (std::size_t j = 0; j < items; ++j) ++starts[partitionOf(inStreamOrder[j]) + 1];
  for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
  for (std::size_t j = 0; j < items; ++j) {
    std::uint64_t item = inStreamOrder[j];
    byPartition[starts[partitionOf(item)]++] = item;
  }
  // Now partition p's items are [starts[p - 1], starts[p]).
  std::fill(local, local + kLocalSlots, 0);
  bool folded = false;
  std::size_t carried = 0;  // the runs that passed the end of the previous partition
  for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
    for (std::size_t j = p == 0 ? 0 : starts[p - 1]; j < starts[p]; ++j) {
      Placed placed = placeOrFoldLocal(local, entries, byPartition[j]);
      if (placed == Placed::overflow) return placeGlobally(index, entries, byPartition, items);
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

bool placeAll(std::uint64_t* index, DictEntry* entries, std::size_t n, std::uint64_t* scratch,
              std::vector<std::size_t>& starts) noexcept {
  if (partitionsOf(index) == 1) return placeDirect(index, entries, n);
  return placeByPartition(index, entries, n, scratch, starts);
}

// Moves the entries that were not folded together; returns their number.
std::size_t dropFolded(DictEntry* entries, std::size_t n) noexcept {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (VA::tag(entries[i].key) == kTagFolded) continue;
    if (kept != i) std::memcpy(static_cast<void*>(&entries[kept]), &entries[i], sizeof(DictEntry));
    ++kept;
  }
  return kept;
}

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
}  // namespace

std::uint64_t* buildIndexFolding(DictEntry* entries, std::size_t& n) {
  std::size_t slots = indexSlotsFor(n + 1);
  bool partitioned = (slots - 1) >> kDirectShift != 0;
  std::unique_ptr<std::uint64_t, FreeDeleter> index(partitioned ? allocateUnclearedIndex(slots)
                                                                : allocateIndex(slots));
  std::unique_ptr<std::uint64_t, FreeDeleter> scratch;
  std::vector<std::size_t> starts;
  if (partitioned) {
    scratch.reset(
        static_cast<std::uint64_t*>(std::malloc((2 * n + kLocalSlots) * sizeof(std::uint64_t))));
    if (scratch == nullptr) throw std::bad_alloc();
    starts.resize(partitionsOf(index.get()) + 1);
  }
  if (placeAll(index.get(), entries, n, scratch.get(), starts)) {
    // Folding moved entries: the positions in the index are stale. Entering
    // the remaining, distinct keys again costs at most a second pass.
    n = dropFolded(entries, n);
    if (!partitioned) std::memset(index.get() + 1, 0, slots * sizeof(std::uint64_t));
    placeAll(index.get(), entries, n, scratch.get(), starts);
  }
  return index.release();
}

std::size_t findInIndex(const std::uint64_t* index, const DictEntry* entries, const Value& key,
                        std::uint64_t hash) noexcept {
  std::size_t mask = indexMask(index);
  std::uint32_t wanted = static_cast<std::uint32_t>(hash);
  for (std::size_t slot = wanted & mask;; slot = (slot + 1) & mask) {
    std::uint64_t at = index[1 + slot];
    if (at == 0) return kNotFound;
    if (static_cast<std::uint32_t>(at >> 32) != wanted) continue;
    std::size_t pos = static_cast<std::uint32_t>(at) - 1;
    if (keysEqual(entries[pos].key, key)) return pos;
  }
}

void reserveIndex(std::uint64_t*& index, std::size_t n) {
  std::size_t slots = indexMask(index) + 1;
  if (2 * n <= slots) return;
  std::uint64_t* grown = allocateIndex(indexSlotsFor(n));
  for (std::size_t i = 0; i < slots; ++i)
    if (index[1 + i] != 0) placeSlot(grown, index[1 + i]);
  std::free(index);
  index = grown;
}

void addToIndex(std::uint64_t*& index, std::size_t pos, std::uint64_t hash) {
  reserveIndex(index, pos + 1);
  placeSlot(index, slotValue(hash, pos));
}

}  // namespace p4::detail

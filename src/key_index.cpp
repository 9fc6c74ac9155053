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

// Enters the findable keys of entries [0, n) into an empty index in stream
// order, so that a repeated key always meets the entry it repeats; true when
// any was folded.
bool placeDirect(std::uint64_t* index, DictEntry* entries, std::size_t n) noexcept {
  std::size_t mask = indexMask(index);
  const SipKey& processKey = processHashKey();
  constexpr std::size_t kBatch = 32;
  std::uint64_t batch[kBatch];
  bool folded = false;
  for (std::size_t start = 0; start < n; start += kBatch) {
    std::size_t end = start + kBatch < n ? start + kBatch : n;
    std::size_t items = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (!isFindableKey(entries[i].key)) continue;
      std::uint64_t item = slotValue(hashKey(entries[i].key, processKey), i);
      __builtin_prefetch(&index[1 + ((item >> 32) & mask)], 1);
      batch[items++] = item;
    }
    for (std::size_t j = 0; j < items; ++j) folded |= placeOrFold(index, entries, batch[j]);
  }
  return folded;
}

// As placeDirect, one partition after the other, in stream order within each
// (a repeated key has the same hash, so the same partition). `scratch` holds
// 2n slot values, `starts` one more than the partitions.
bool placeByPartition(std::uint64_t* index, DictEntry* entries, std::size_t n,
                      std::uint64_t* scratch, std::vector<std::size_t>& starts) noexcept {
  std::size_t mask = indexMask(index);
  auto partitionOf = [&](std::uint64_t item) { return ((item >> 32) & mask) >> kPartitionShift; };
  std::fill(starts.begin(), starts.end(), 0);
  std::uint64_t* inStreamOrder = scratch;
  std::uint64_t* byPartition = scratch + n;
  std::size_t items = 0;
  const SipKey& processKey = processHashKey();
  for (std::size_t i = 0; i < n; ++i) {
    if (!isFindableKey(entries[i].key)) continue;
    std::uint64_t item = slotValue(hashKey(entries[i].key, processKey), i);
    inStreamOrder[items++] = item;
    ++starts[partitionOf(item) + 1];
  }
  for (std::size_t p = 1; p < starts.size(); ++p) starts[p] += starts[p - 1];
  for (std::size_t j = 0; j < items; ++j) {
    std::uint64_t item = inStreamOrder[j];
    byPartition[starts[partitionOf(item)]++] = item;
  }
  // The slots of one partition are still touched in random order: fetching
  // a few keys ahead overlaps their first-touch misses.
  constexpr std::size_t kAhead = 64;
  bool folded = false;
  for (std::size_t j = 0; j < items; ++j) {
    if (j + kAhead < items)
      __builtin_prefetch(&index[1 + ((byPartition[j + kAhead] >> 32) & mask)], 1);
    folded |= placeOrFold(index, entries, byPartition[j]);
  }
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
  std::unique_ptr<std::uint64_t, FreeDeleter> index(allocateIndex(slots));
  std::unique_ptr<std::uint64_t, FreeDeleter> scratch;
  std::vector<std::size_t> starts;
  if (partitionsOf(index.get()) > 1) {
    scratch.reset(static_cast<std::uint64_t*>(std::malloc(2 * n * sizeof(std::uint64_t))));
    if (scratch == nullptr) throw std::bad_alloc();
    starts.resize(partitionsOf(index.get()) + 1);
  }
  if (placeAll(index.get(), entries, n, scratch.get(), starts)) {
    // Folding moved entries: the positions in the index are stale. Entering
    // the remaining, distinct keys again costs at most a second pass.
    n = dropFolded(entries, n);
    std::memset(index.get() + 1, 0, slots * sizeof(std::uint64_t));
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

// Values, Lists, Dicts, errors and the input buffer.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "p4.h"
#include "value_storage.h"

namespace p4 {

// ---------------------------------------------------------------------------
// Errors

namespace {
// A count of -1 marks a representation with static storage: retain and release leave it alone, so
// it is neither counted nor freed. The lengths 3 and 14 are the text sizes without the terminating
// zero.
constinit const detail::ErrorRep eofRep{-1, 3, "EOF"};
constinit const detail::ErrorRep unexpectedEofRep{-1, 14, "unexpected EOF"};

bool isConstant(const detail::ErrorRep* rep) noexcept {
  // Relaxed order is enough, because a constant's count stays at -1 and a counted representation
  // starts at 1 and only goes up and down while somebody holds it.
  return rep->refs.load(std::memory_order_relaxed) == -1;
}
}  // namespace

// Constant initialisation makes both errors usable from the constructors of other static objects,
// whatever order those run in.
constinit const Error EndOfStream{&eofRep};
constinit const Error UnexpectedEnd{&unexpectedEofRep};

void Error::retain() const noexcept {
  // rep_ is dereferenced without a check here and in release, so callers must first rule out the
  // null that stands for no error.
  if (!isConstant(rep_)) rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

void Error::release() noexcept {
  if (isConstant(rep_)) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire and release ordering makes other threads' earlier use of the representation finish
  // before it is destroyed.
  if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The header was built with placement new inside a raw allocation, so it is destroyed by hand
    // and the raw memory is then released. The text goes with it, as it lies in the same
    // allocation.
    rep_->~ErrorRep();
    ::operator delete(const_cast<detail::ErrorRep*>(rep_));
  }
}

Error Error::WithText(std::string_view text) {
  // One allocation holds the counted header and the text after it.
  void* memory = ::operator new(sizeof(detail::ErrorRep) + text.size());
  char* copy = static_cast<char*>(memory) + sizeof(detail::ErrorRep);
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  // The count starts at 1 for the Error being returned. The representation points at its own
  // trailing bytes, so it must not be moved in memory.
  return Error(new (memory) detail::ErrorRep{1, text.size(), copy});
}

// The view points into the representation, so it stays valid only while some Error still holds
// that representation. No error gives an empty view.
std::string_view Error::text() const noexcept {
  if (rep_ == nullptr) return {};
  return {rep_->text, rep_->length};
}

// ---------------------------------------------------------------------------
// Blocks

namespace detail {
namespace {

using VA = ValueAccess;

// Values inside a block are relocated with memcpy; borrowed strings then
// need their pointer moved along with the pool.
void shiftBorrowed(Value* values, std::size_t n, std::ptrdiff_t delta) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    Value& v = values[i];
    // Owned strings, child blocks and inline values hold no address inside the relocated block, so
    // the memcpy was enough for them.
    if (VA::tag(v) == kTagBorrowedString)
      VA::setHeapString(v, VA::heapPointer(v) + delta, VA::heapLength(v), kTagBorrowedString);
  }
}

// Frees what a slot owns directly; containers are handed to `pending`.
void releaseSlot(Value& v, Block*& pending) noexcept {
  // Borrowed strings need nothing here, because their bytes disappear with the pool of the block
  // that holds them.
  switch (VA::tag(v)) {
    case kTagOwnedString:
      std::free(const_cast<char*>(VA::heapPointer(v)));
      break;
    case kTagList:
    case kTagDict: {
      Block* child = VA::block(v);
      // An empty List or Dict may have no block at all, so there is nothing to queue.
      if (child == nullptr) break;
      // The child's index has to be freed before its field is reused as the link to the next
      // pending block.
      std::free(child->index);
      // The low bit of the link records whether the child is a Dict.
      auto link = reinterpret_cast<std::uintptr_t>(pending) | (VA::tag(v) == kTagDict ? 1 : 0);
      // Blocks are at least 8-byte aligned, so the low bit of their address is free to carry the
      // Dict flag. With blocks A and then B queued, B's link holds A's address plus its own flag,
      // making pending a last-in, first-out list.
      child->index = reinterpret_cast<std::uint64_t*>(link);
      pending = child;
      break;
    }
    default:
      break;
  }
}

// Copies `n` values into uninitialised `dst`; borrowed strings are re-pointed
// into `dstPool`, which already holds a copy of `srcPool`.
void copyValues(const Value* src, Value* dst, std::size_t n, const char* srcPool, char* dstPool) {
  for (std::size_t i = 0; i < n; ++i) {
    if (VA::tag(src[i]) == kTagBorrowedString) {
      new (&dst[i]) Value();
      // The string keeps its distance from the start of the pool: bytes 40 into srcPool are found
      // 40 into dstPool. Using the Value copy constructor here would give each long string its own
      // allocation instead.
      VA::setHeapString(dst[i], dstPool + (VA::heapPointer(src[i]) - srcPool),
                        VA::heapLength(src[i]), kTagBorrowedString);
    } else {
      // Nested containers are copied in depth through the Value copy constructor, which calls
      // copyBlock again for each of them.
      new (&dst[i]) Value(src[i]);
    }
  }
}

// Deep copy of a block. The result comes from the allocator even when the source was carved from a
// chunk, so a copy does not keep the chunk alive. Its capacity is the source's size, so the first
// insertion afterwards relocates it.
template <class Slot>
Block* copyBlock(const Block* src) {
  if (src == nullptr) return nullptr;
  // One for a List and two for a Dict, whose entries are a key and a value side by side. This lets
  // copyValues treat both as a flat run of Values.
  constexpr std::size_t perSlot = sizeof(Slot) / sizeof(Value);
  std::size_t poolSize = poolBytes(src);
  Block* dst = allocateBlock(sizeof(Slot), src->size, poolSize);
  const char* srcPool = pool<Slot>(const_cast<Block*>(src));
  char* dstPool = pool<Slot>(dst);
  if (poolSize != 0) std::memcpy(dstPool, srcPool, poolSize);
  // The pool has to be copied first, since the borrowed strings built here point into it.
  copyValues(reinterpret_cast<const Value*>(slots<Slot>(src)),
             reinterpret_cast<Value*>(slots<Slot>(dst)), src->size * perSlot, srcPool, dstPool);
  dst->size = src->size;
  if (src->index != nullptr) {
    // index[0] is the mask, one less than the slot count, and one more word holds the mask itself.
    // A 64-slot index has mask 63 and takes 65 words, or 520 bytes. It holds positions and hashes
    // but no addresses, so a plain byte copy is valid for the new block.
    std::size_t bytes = (static_cast<std::size_t>(src->index[0]) + 2) * sizeof(std::uint64_t);
    dst->index = static_cast<std::uint64_t*>(std::malloc(bytes));
    if (dst->index == nullptr) throw std::bad_alloc();
    std::memcpy(dst->index, src->index, bytes);
  }
  return dst;
}

// Makes room for at least one more slot, relocating the block when full.
template <class Slot>
void reserveSlots(Block*& b, std::size_t wanted) {
  // A null block goes on even when wanted is 0, so b is non-null whenever this returns.
  if (b != nullptr && b->cap >= wanted) return;
  if (wanted > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  std::size_t cap = b == nullptr ? 0 : b->cap;
  // Doubling keeps repeated push_back calls cheap on average: capacities run 4, 8, 16 and so on. A
  // larger request is met exactly, so wanting 100 slots with a capacity of 8 gives 100, not 16.
  std::size_t newCap = cap < 4 ? 4 : cap * 2;
  if (newCap < wanted) newCap = wanted;
  if (newCap > std::numeric_limits<std::uint32_t>::max())
    newCap = std::numeric_limits<std::uint32_t>::max();
  std::size_t poolSize = b == nullptr ? 0 : poolBytes(b);
  Block* grown = allocateBlock(sizeof(Slot), newCap, poolSize);
  if (b != nullptr) {
    // The pool starts behind the slots, so its offset depends on the capacity. For a List growing
    // from 4 to 8 slots it moves from byte 24 + 64 = 88 to byte 24 + 128 = 152, which is why slots
    // and pool are copied separately.
    char* oldPool = pool<Slot>(b);
    char* newPool = pool<Slot>(grown);
    std::memcpy(static_cast<void*>(slots<Slot>(grown)), slots<Slot>(b), b->size * sizeof(Slot));
    if (poolSize != 0) std::memcpy(newPool, oldPool, poolSize);
    shiftBorrowed(reinterpret_cast<Value*>(slots<Slot>(grown)),
                  b->size * (sizeof(Slot) / sizeof(Value)), newPool - oldPool);
    grown->size = b->size;
    grown->index = b->index;
    // Only the old storage is released. The strings, child blocks and index it referred to now
    // belong to the grown block, so destroyTree would free them while still in use.
    releaseBlock(b);
  }
  b = grown;
}

}  // namespace

// The slots are left uninitialised. Callers construct entries in place and raise size to cover
// them, since destroyTree reads exactly the first size slots.
Block* allocateBlock(std::size_t slotSize, std::size_t cap, std::size_t poolSize) {
  void* memory = std::malloc(blockBytes(slotSize, cap, poolSize));
  if (memory == nullptr) throw std::bad_alloc();
  Block* b = static_cast<Block*>(memory);
  b->size = 0;
  b->cap = static_cast<std::uint32_t>(cap);
  b->poolSize = poolSize;
  b->index = nullptr;
  return b;
}

// Sits at the very start of a chunk, in the kChunkHeaderBytes reserved ahead of the first block or
// input byte. Carved chunks and input buffer storage share it, so releaseChunk can free either
// kind.
struct ChunkHeader {
  std::atomic<std::size_t> refs;
};

namespace {
ChunkHeader* headerOf(void* chunk) noexcept { return static_cast<ChunkHeader*>(chunk); }

// Fills in the header of a block carved `offset` bytes into its chunk.
Block* carveAt(void* chunk, std::size_t offset, std::size_t cap, std::size_t poolSize) noexcept {
  auto* b = reinterpret_cast<Block*>(static_cast<char*>(chunk) + offset);
  b->size = 0;
  b->cap = static_cast<std::uint32_t>(cap);
  // An offset of 64 bytes is stored as 8 in bits 32 to 62, and chunkOf multiplies it back to 64.
  // The offset must be a multiple of 8 and poolSize must fit in 32 bits, or the fields would run
  // into each other.
  b->poolSize = kChunkedFlag | (std::uint64_t{offset / 8} << 32) | poolSize;
  b->index = nullptr;
  // Each carved block holds one reference, which releaseBlock gives back. Relaxed order suffices,
  // because the buffer doing the carving already keeps the chunk alive with a reference of its
  // own.
  headerOf(chunk)->refs.fetch_add(1, std::memory_order_relaxed);
  return b;
}

// Block offsets are kept in 31 bits of 8-byte units.
constexpr std::size_t kCarveOffsetMax = (std::size_t{1} << 31) * 8;

char* chunkOf(const Block* b) noexcept {
  std::size_t offset = static_cast<std::size_t>((b->poolSize & ~kChunkedFlag) >> 32) * 8;
  return const_cast<char*>(reinterpret_cast<const char*>(b)) - offset;
}
}  // namespace

void releaseChunk(void* chunk) noexcept {
  auto* header = static_cast<ChunkHeader*>(chunk);
  // Whoever drops the last reference frees the chunk, be it the buffer or a record that outlived
  // it, on any thread. The ordering makes the other holders' accesses finish before the memory is
  // freed.
  if (header->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    header->~ChunkHeader();
    std::free(chunk);
  }
}

void startChunk(ChunkCursor cursor) {
  void* chunk = std::malloc(kChunkBytes);
  if (chunk == nullptr) throw std::bad_alloc();
  // The initial reference belongs to the buffer that carves from the chunk, so the chunk survives
  // even if its records are destroyed while carving goes on.
  new (chunk) ChunkHeader{1};
  // The old chunk is given up only after the new one exists, so a failed allocation leaves the
  // cursor unchanged. Blocks carved from the old chunk keep it alive through their own references.
  if (cursor.chunk != nullptr) releaseChunk(cursor.chunk);
  cursor.chunk = chunk;
  cursor.used = kChunkHeaderBytes;
}

Block* carveBlock(ChunkCursor cursor, std::size_t bytes, std::size_t cap,
                  std::size_t poolSize) noexcept {
  if (cursor.chunk == nullptr) return nullptr;
  // Rounding the length up keeps used a multiple of 8, so the next block is aligned too: a request
  // for 45 bytes advances it by 48.
  bytes = (bytes + 7) & ~std::size_t{7};
  if (kChunkBytes - cursor.used < bytes) return nullptr;
  Block* b = carveAt(cursor.chunk, cursor.used, cap, poolSize);
  cursor.used += bytes;
  return b;
}

Block* carveFromStorage(StorageCarver carver, std::size_t bytes, std::size_t cap,
                        std::size_t poolSize) noexcept {
  if (carver.data == nullptr) return nullptr;
  // Here the start is rounded up rather than the length: with 45 bytes carved already, the next
  // block starts at 48. The skipped bytes are lost to later records.
  std::size_t at = (carver.carved + 7) & ~std::size_t{7};
  // The first test must come first, as rounding can push at past the limit and the unsigned
  // subtraction would then wrap to a huge value.
  if (at > carver.limit || carver.limit - at < bytes) return nullptr;
  std::size_t offset = kChunkHeaderBytes + at;
  if (offset >= kCarveOffsetMax) return nullptr;
  // The chunk begins kChunkHeaderBytes before the data, so offsets count from there, just as for a
  // block carved from an ordinary chunk.
  Block* b = carveAt(carver.data - kChunkHeaderBytes, offset, cap, poolSize);
  carver.carved = at + bytes;
  return b;
}

void releaseBlock(Block* b) noexcept {
  if ((b->poolSize & kChunkedFlag) != 0) releaseChunk(chunkOf(b));
  else std::free(b);
}

// Blocks still to be freed are chained through their own index fields, so the walk needs neither
// recursion nor extra memory and works in a noexcept destructor. For a Dict holding a List, the
// root is taken off the chain, its slots queue the List's block, the root is freed, and the next
// round handles the List.
void destroyTree(Block* root, bool isDict) noexcept {
  if (root == nullptr) return;
  std::free(root->index);
  root->index = reinterpret_cast<std::uint64_t*>(isDict ? 1 : 0);
  Block* pending = root;
  while (pending != nullptr) {
    Block* current = pending;
    auto link = reinterpret_cast<std::uintptr_t>(current->index);
    bool currentIsDict = (link & 1) != 0;
    pending = reinterpret_cast<Block*>(link & ~std::uintptr_t{1});
    // Slots start right after the header whatever their type, so a Dict's entries can be read as
    // twice as many Values.
    Value* values = reinterpret_cast<Value*>(slots<Value>(current));
    std::size_t n = std::size_t{current->size} * (currentIsDict ? 2 : 1);
    for (std::size_t i = 0; i < n; ++i) releaseSlot(values[i], pending);
    // The block must go last: its slots were being read until now, and children were queued by
    // address, so they no longer depend on it.
    releaseBlock(current);
  }
}

// ---------------------------------------------------------------------------
// Keys

namespace {
std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ULL;
  x ^= x >> 32;
  return x;
}

std::uint64_t load64(const char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

std::uint64_t hashBytes(const char* p, std::size_t n) noexcept {
  // The length is mixed into the seed, so strings that differ only in trailing zero bytes do not
  // collide merely because the tail is padded with zeros.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (n * 0xff51afd7ed558ccdULL);
  while (n >= 8) {
    h = (h ^ load64(p)) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  std::uint64_t tail = 0;
  // The last 1 to 7 bytes fill the low end of a zeroed word. A 15-byte key is hashed as one full
  // word and a 7-byte tail, with no read past its end.
  if (n != 0) std::memcpy(&tail, p, n);
  return mix(h ^ tail);
}

std::string_view stringBytes(const Value& v) noexcept {
  if (VA::tag(v) == kTagInlineString)
    return {reinterpret_cast<const char*>(VA::raw(v)), VA::raw(v)[14]};
  return {VA::heapPointer(v), VA::heapLength(v)};
}

bool isStringTag(std::uint8_t tag) noexcept {
  return tag == kTagInlineString || tag == kTagOwnedString || tag == kTagBorrowedString;
}
}  // namespace

bool keysEqual(const Value& a, const Value& b) noexcept {
  std::uint8_t ta = VA::tag(a), tb = VA::tag(b);
  // Strings of up to 14 bytes are always inline with zeroed padding, so two
  // inline strings (or two ints, or two nones) are equal exactly when their
  // 16 bytes are.
  if (ta == kTagInlineString || ta == kTagInt32 || ta == kTagNone)
    return std::memcmp(VA::raw(a), VA::raw(b), 16) == 0;
  // A heap string is longer than 14 bytes and so cannot equal an inline one. Owned and borrowed
  // strings do compare equal when their bytes match, as the tag tells only who frees them.
  if (isStringTag(ta)) return isStringTag(tb) && tb != kTagInlineString && stringBytes(a) == stringBytes(b);
  // Keys of different numeric types differ, so Int32 1 and Float64 1.0 are two keys. Comparing as
  // doubles makes 0.0 and -0.0 one key and NaN equal to nothing, itself included.
  if (ta == kTagFloat64) return tb == kTagFloat64 && a.asFloat64() == b.asFloat64();
  return false;
}

std::uint64_t hashKeySlow(const Value& key) noexcept {
  switch (VA::tag(key)) {
    case kTagFloat64: {
      double d = key.asFloat64();
      if (d == 0) d = 0;  // -0.0 and 0.0 are one key
      return mix(std::bit_cast<std::uint64_t>(d) ^ 0x5bd1e995ULL);
    }
    // Whatever is not a Float64 is read as a string, so List and Dict keys must have been turned
    // away by isFindableKey before a hash is asked for.
    default: {
      std::string_view s = stringBytes(key);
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
  // Zero means an empty slot, so calloc delivers an empty index. slotCount must be a power of two
  // for the mask in index[0] to work.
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
  // Linear probing from the low bits of the hash, wrapping at the end. It stops because the index
  // is kept at most half full, and it makes no check for equal keys, so the caller must know the
  // key is new.
  for (std::size_t slot = (slotValue >> 32) & mask;; slot = (slot + 1) & mask) {
    if (index[1 + slot] == 0) {
      index[1 + slot] = slotValue;
      return;
    }
  }
}

std::uint64_t slotValue(std::uint64_t hash, std::size_t pos) noexcept {
  // Adding 1 keeps the word non-zero for position 0 with a zero hash. A hash ending in 0x12345678
  // at position 4 gives 0x1234567800000005.
  return (hash << 32) | (pos + 1);
}

std::size_t indexSlotsFor(std::size_t n) noexcept {
  // At least twice as many slots as keys, in powers of two from 64 up: 18 keys get 64 slots and 40
  // keys get 128.
  std::size_t slots = 64;
  while (slots < 2 * n) slots *= 2;
  return slots;
}
}  // namespace

std::uint64_t* buildIndex(const DictEntry* entries, std::size_t n) {
  // Sized for one key more than there are, so the next insertion does not grow it at once.
  std::uint64_t* index = allocateIndex(indexSlotsFor(n + 1));
  for (std::size_t i = 0; i < n; ++i)
    if (isFindableKey(entries[i].key)) placeSlot(index, slotValue(hashKey(entries[i].key), i));
  return index;
}

std::size_t findInIndex(const std::uint64_t* index, const DictEntry* entries, const Value& key,
                        std::uint64_t hash) noexcept {
  std::size_t mask = indexMask(index);
  std::uint32_t wanted = static_cast<std::uint32_t>(hash);
  for (std::size_t slot = wanted & mask;; slot = (slot + 1) & mask) {
    std::uint64_t at = index[1 + slot];
    // An empty slot ends the run of probes the key would have been placed in, so the key is
    // absent. This relies on index slots not being cleared one by one.
    if (at == 0) return kNotFound;
    if (static_cast<std::uint32_t>(at >> 32) != wanted) continue;
    std::size_t pos = static_cast<std::uint32_t>(at) - 1;
    if (keysEqual(entries[pos].key, key)) return pos;
  }
}

namespace {
// Doubles the index once it would be more than half full with pos + 1 keys.
void growForPosition(std::uint64_t*& index, std::size_t pos) {
  std::size_t slots = indexMask(index) + 1;
  // With 64 slots, position 31 still fits, as 2 * 32 = 64, and position 32 doubles the index to
  // 128. Positions of unfindable keys count as well, which only makes growth come earlier.
  if (2 * (pos + 1) <= slots) return;
  std::uint64_t* grown = allocateIndex(slots * 2);
  for (std::size_t i = 0; i < slots; ++i)
    if (index[1 + i] != 0) placeSlot(grown, index[1 + i]);
  std::free(index);
  index = grown;
}
}  // namespace

void addToIndex(std::uint64_t*& index, std::size_t pos, std::uint64_t hash) {
  growForPosition(index, pos);
  placeSlot(index, slotValue(hash, pos));
}

std::size_t findOrAdd(std::uint64_t*& index, const DictEntry* entries, const Value& key,
                      std::uint64_t hash, std::size_t pos) {
  // Growing has to come before the probe, because it moves every slot and would invalidate an
  // empty one already chosen. The index may therefore grow even when the key turns out to be
  // present.
  growForPosition(index, pos);
  std::size_t mask = indexMask(index);
  std::uint32_t wanted = static_cast<std::uint32_t>(hash);
  for (std::size_t slot = wanted & mask;; slot = (slot + 1) & mask) {
    std::uint64_t at = index[1 + slot];
    if (at == 0) {
      // The index now names entry pos, which is not written here. The caller must store the key
      // there before the next lookup, since a probe with the same hash reads it. The key must be
      // findable, too.
      index[1 + slot] = slotValue(hash, pos);
      return kNotFound;
    }
    if (static_cast<std::uint32_t>(at >> 32) != wanted) continue;
    std::size_t found = static_cast<std::uint32_t>(at) - 1;
    if (keysEqual(entries[found].key, key)) return found;
  }
}

}  // namespace detail

using detail::ValueAccess;
using detail::Block;
using detail::slots;

// ---------------------------------------------------------------------------
// Value

void Value::clear() noexcept { std::memset(raw_, 0, sizeof raw_); }

// Clearing first zeroes the padding, which keysEqual and hashKey depend on when they take all 16
// bytes of an integer.
Value::Value(std::int32_t i) noexcept {
  clear();
  std::memcpy(raw_, &i, sizeof i);
  raw_[15] = detail::kTagInt32;
}

Value::Value(double d) noexcept {
  clear();
  std::memcpy(raw_, &d, sizeof d);
  raw_[15] = detail::kTagFloat64;
}

Value::Value(std::string_view bytes) {
  if (bytes.size() <= detail::kInlineMax) {
    ValueAccess::setInlineString(*this, bytes.data(), bytes.size());
    return;
  }
  if (bytes.size() > detail::kLength56) throw std::bad_alloc();
  // The size is above 14 here, so malloc is not asked for zero bytes.
  char* copy = static_cast<char*>(std::malloc(bytes.size()));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, bytes.data(), bytes.size());
  ValueAccess::setHeapString(*this, copy, bytes.size(), detail::kTagOwnedString);
}

Value::Value(List list) noexcept {
  ValueAccess::setBlock(*this, ValueAccess::block(list), detail::kTagList);
  // The block now belongs to the Value, so the parameter's destructor must find nothing to free.
  // An empty list may hand over a null block, which leaves a List tag with a null pointer.
  ValueAccess::block(list) = nullptr;
}

Value::Value(Dict dict) noexcept {
  ValueAccess::setBlock(*this, ValueAccess::block(dict), detail::kTagDict);
  ValueAccess::block(dict) = nullptr;
}

Value::Value(const Value& other) {
  switch (other.raw_[15]) {
    case detail::kTagOwnedString:
    case detail::kTagBorrowedString: {
      std::size_t n = ValueAccess::heapLength(other);
      char* copy = static_cast<char*>(std::malloc(n));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, ValueAccess::heapPointer(other), n);
      // A copy of a borrowed string becomes an owned one, since the copy may outlive the block
      // whose pool holds the original bytes.
      ValueAccess::setHeapString(*this, copy, n, detail::kTagOwnedString);
      break;
    }
    case detail::kTagList:
      ValueAccess::setBlock(*this, detail::copyBlock<Value>(ValueAccess::block(other)),
                            detail::kTagList);
      break;
    case detail::kTagDict:
      ValueAccess::setBlock(*this, detail::copyBlock<DictEntry>(ValueAccess::block(other)),
                            detail::kTagDict);
      break;
    default:
      std::memcpy(raw_, other.raw_, sizeof raw_);
  }
}

Value::Value(Value&& other) noexcept {
  if (other.raw_[15] == detail::kTagBorrowedString) {
    // The bytes belong to the block holding `other`: take a copy of them.
    // Out of memory here is fatal, as it is for any noexcept move.
    new (this) Value(static_cast<const Value&>(other));
    return;
  }
  std::memcpy(raw_, other.raw_, sizeof raw_);
  // The source becomes None, so its destructor does not free the string or block that has just
  // been taken over.
  other.clear();
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is made before the old content is destroyed. A failed allocation leaves the target
    // untouched, and a container can be assigned one of its own elements.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    this->~Value();
    new (this) Value(std::move(other));
  }
  return *this;
}

Value::~Value() {
  switch (raw_[15]) {
    case detail::kTagOwnedString:
      std::free(const_cast<char*>(ValueAccess::heapPointer(*this)));
      break;
    case detail::kTagList:
      detail::destroyTree(ValueAccess::block(*this), false);
      break;
    case detail::kTagDict:
      detail::destroyTree(ValueAccess::block(*this), true);
      break;
    // Borrowed strings end up here with the scalars and inline strings: their bytes belong to the
    // enclosing block and are released with it.
    default:
      break;
  }
}

Kind Value::kind() const noexcept {
  switch (raw_[15]) {
    case detail::kTagInt32:
      return Kind::Int32;
    case detail::kTagFloat64:
      return Kind::Float64;
    case detail::kTagInlineString:
    case detail::kTagOwnedString:
    case detail::kTagBorrowedString:
      return Kind::String;
    case detail::kTagList:
      return Kind::List;
    case detail::kTagDict:
      return Kind::Dict;
    default:
      return Kind::None;
  }
}

// The kind is not checked: the accessors reinterpret the stored bytes, so callers must test kind()
// first.
std::int32_t Value::asInt32() const noexcept {
  std::int32_t i;
  std::memcpy(&i, raw_, sizeof i);
  return i;
}

double Value::asFloat64() const noexcept {
  double d;
  std::memcpy(&d, raw_, sizeof d);
  return d;
}

std::string_view Value::asString() const noexcept { return detail::stringBytes(*this); }

const List& Value::asList() const noexcept {
  return *std::launder(reinterpret_cast<const List*>(raw_));
}
// The first bytes of raw_ hold the block pointer, just as a List object does, so the Value can be
// viewed as a List in place. If the list relocates its block, the new pointer is written straight
// into the Value.
List& Value::asList() noexcept { return *std::launder(reinterpret_cast<List*>(raw_)); }
const Dict& Value::asDict() const noexcept {
  return *std::launder(reinterpret_cast<const Dict*>(raw_));
}
Dict& Value::asDict() noexcept { return *std::launder(reinterpret_cast<Dict*>(raw_)); }

namespace {
bool dictsEqual(const Dict& a, const Dict& b) noexcept;

bool listsEqual(const List& a, const List& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// Findable keys are matched whatever their order, while NaN, List and Dict keys must appear in the
// same order in both. With equal sizes, checking a's entries against b is enough, as insert keeps
// findable keys unique.
bool dictsEqual(const Dict& a, const Dict& b) noexcept {
  if (a.size() != b.size()) return false;
  // Entries that cannot be looked up are matched in iteration order.
  const DictEntry* unfindableB = b.begin();
  for (const DictEntry& ea : a) {
    if (detail::isFindableKey(ea.key)) {
      const Value* vb = b.find(ea.key);
      if (vb == nullptr || !(ea.value == *vb)) return false;
      continue;
    }
    while (unfindableB != b.end() && detail::isFindableKey(unfindableB->key)) ++unfindableB;
    // b has run out of unfindable keys while a still has one. The opposite case shows up as a
    // failed find, because the sizes are equal.
    if (unfindableB == b.end()) return false;
    if (!(ea.key == unfindableB->key) || !(ea.value == unfindableB->value)) return false;
    ++unfindableB;
  }
  return true;
}
}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None:
      return true;
    case Kind::Int32:
      return a.asInt32() == b.asInt32();
    case Kind::Float64:
      // Values compare by bit pattern, unlike keys: a NaN equals a NaN with the same bits, and 0.0
      // differs from -0.0.
      return std::bit_cast<std::uint64_t>(a.asFloat64()) ==
             std::bit_cast<std::uint64_t>(b.asFloat64());
    case Kind::String:
      return a.asString() == b.asString();
    case Kind::List:
      return listsEqual(a.asList(), b.asList());
    case Kind::Dict:
      return dictsEqual(a.asDict(), b.asDict());
  }
  return false;
}

bool operator==(const List& a, const List& b) noexcept { return listsEqual(a, b); }
bool operator==(const Dict& a, const Dict& b) noexcept { return dictsEqual(a, b); }

// ---------------------------------------------------------------------------
// List

List::List(std::initializer_list<Value> elements) {
  reserve(elements.size());
  for (const Value& v : elements) push_back(v);
}

List::List(const List& other) : block_(detail::copyBlock<Value>(other.block_)) {}

List& List::operator=(const List& other) {
  if (this != &other) *this = List(other);
  return *this;
}

List& List::operator=(List&& other) noexcept {
  if (this != &other) {
    detail::destroyTree(block_, false);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

List::~List() { detail::destroyTree(block_, false); }

std::size_t List::size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
// There is no bounds check, and an empty list may have no block, so i must be below size().
const Value& List::operator[](std::size_t i) const noexcept { return slots<Value>(block_)[i]; }
Value& List::operator[](std::size_t i) noexcept { return slots<Value>(block_)[i]; }
const Value* List::begin() const noexcept {
  return block_ == nullptr ? nullptr : slots<Value>(block_);
}
const Value* List::end() const noexcept {
  return block_ == nullptr ? nullptr : slots<Value>(block_) + block_->size;
}

void List::reserve(std::size_t capacity) { detail::reserveSlots<Value>(block_, capacity); }

void List::push_back(Value element) {
  // element is a separate object by now, so pushing one of the list's own elements by copy still
  // works when this relocates the block.
  detail::reserveSlots<Value>(block_, size() + 1);
  new (&slots<Value>(block_)[block_->size]) Value(std::move(element));
  ++block_->size;
}

// ---------------------------------------------------------------------------
// Dict

Dict::Dict(const Dict& other) : block_(detail::copyBlock<DictEntry>(other.block_)) {}

Dict& Dict::operator=(const Dict& other) {
  if (this != &other) *this = Dict(other);
  return *this;
}

Dict& Dict::operator=(Dict&& other) noexcept {
  if (this != &other) {
    detail::destroyTree(block_, true);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

Dict::~Dict() { detail::destroyTree(block_, true); }

std::size_t Dict::size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
const DictEntry* Dict::begin() const noexcept {
  return block_ == nullptr ? nullptr : slots<DictEntry>(block_);
}
const DictEntry* Dict::end() const noexcept {
  return block_ == nullptr ? nullptr : slots<DictEntry>(block_) + block_->size;
}

const Value* Dict::find(const Value& key) const noexcept {
  // The non-const overload changes nothing while searching, and the result is handed back as a
  // pointer to const.
  return const_cast<Dict*>(this)->find(key);
}

Value* Dict::find(const Value& key) noexcept {
  // Unfindable keys are turned away before hashing, since hashKey would read a List or Dict key as
  // a string.
  if (block_ == nullptr || !detail::isFindableKey(key)) return nullptr;
  DictEntry* entries = slots<DictEntry>(block_);
  std::size_t at = block_->index != nullptr
                       ? detail::findInIndex(block_->index, entries, key, detail::hashKey(key))
                       : detail::findLinear(entries, block_->size, key);
  return at == detail::kNotFound ? nullptr : &entries[at].value;
}


bool Dict::insert(Value key, Value value) {
  if (Value* present = find(key)) {
    // find returns the address of the value, and the key lies exactly one Value before it in the
    // same entry.
    DictEntry& entry = *reinterpret_cast<DictEntry*>(reinterpret_cast<char*>(present) - sizeof(Value));
    // The key is replaced as well: inserting -0.0 over 0.0 stores -0.0 but keeps the entry's
    // position. Equal keys have equal hashes, so the index stays right.
    entry.key = std::move(key);
    *present = std::move(value);
    return false;
  }
  detail::reserveSlots<DictEntry>(block_, size() + 1);
  // The slots must be located after reserveSlots, which may have moved the block.
  DictEntry* entries = slots<DictEntry>(block_);
  std::size_t pos = block_->size;
  new (&entries[pos]) DictEntry{std::move(key), std::move(value)};
  ++block_->size;
  if (block_->index != nullptr) {
    // Unfindable keys are stored but not indexed, so inserting NaN twice adds two entries.
    if (detail::isFindableKey(entries[pos].key))
      detail::addToIndex(block_->index, pos, detail::hashKey(entries[pos].key));
  } else if (block_->size > detail::kLinearLookupMax) {
    // The 17th entry triggers the index, built over all entries including the one just added, so
    // it must not be added a second time.
    block_->index = detail::buildIndex(entries, block_->size);
  }
  return true;
}

// ---------------------------------------------------------------------------
// InputBuffer

namespace {
char* storageStart(char* data) noexcept { return data - detail::kChunkHeaderBytes; }

// Records placed in the storage hold references to it.
bool storageHoldsRecords(char* data) noexcept {
  auto* header = reinterpret_cast<detail::ChunkHeader*>(storageStart(data));
  // The buffer itself accounts for one reference, so anything above 1 means live records. The
  // acquire load pairs with the decrement in releaseChunk, so a record freed on another thread is
  // finished with before its bytes are reused.
  return header->refs.load(std::memory_order_acquire) > 1;
}

char* newStorage(std::size_t capacity) {
  void* memory = std::malloc(detail::kChunkHeaderBytes + capacity);
  if (memory == nullptr) throw std::bad_alloc();
  new (memory) detail::ChunkHeader{1};
  return static_cast<char*>(memory) + detail::kChunkHeaderBytes;
}

void releaseStorage(char* data) noexcept {
  if (data != nullptr) detail::releaseChunk(storageStart(data));
}
}  // namespace

// The source is left with null pointers and zero sizes, a valid empty buffer that can be filled
// again or destroyed.
InputBuffer::InputBuffer(InputBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      cursor_(std::exchange(other.cursor_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      carved_(std::exchange(other.carved_, 0)),
      chunk_(std::exchange(other.chunk_, nullptr)),
      chunkUsed_(std::exchange(other.chunkUsed_, 0)) {}

InputBuffer& InputBuffer::operator=(InputBuffer&& other) noexcept {
  if (this != &other) {
    // Only the buffer's own reference is dropped, so records placed in the old storage keep it
    // alive.
    releaseStorage(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    cursor_ = std::exchange(other.cursor_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    carved_ = std::exchange(other.carved_, 0);
    if (chunk_ != nullptr) detail::releaseChunk(chunk_);
    chunk_ = std::exchange(other.chunk_, nullptr);
    chunkUsed_ = std::exchange(other.chunkUsed_, 0);
  }
  return *this;
}

InputBuffer::~InputBuffer() {
  releaseStorage(data_);
  if (chunk_ != nullptr) detail::releaseChunk(chunk_);
}

// Returns the writable space after the unread bytes, at least minimum long. The caller fills some
// of it and then reports the amount to commitAppend; until then the new bytes are not readable.
// Another call may move the storage and invalidate the span.
std::span<char> InputBuffer::prepareAppend(std::size_t minimum) {
  if (data_ != nullptr && storageHoldsRecords(data_)) {
    // Records live in the consumed bytes: move the unread ones to storage
    // of their own rather than write over or move the records.
    std::size_t unread = unreadLength();
    std::size_t capacity = unread + minimum < 4096 ? 4096 : unread + minimum;
    char* fresh = newStorage(capacity);
    if (unread != 0) std::memcpy(fresh, data_ + cursor_, unread);
    releaseStorage(data_);
    data_ = fresh;
    size_ = unread;
    cursor_ = 0;
    capacity_ = capacity;
    // The fresh storage has no records in it, so carving starts again from its first byte.
    carved_ = 0;
  } else if (capacity_ - size_ < minimum) {
    std::size_t wanted = size_ + minimum;
    std::size_t grown = capacity_ < 4096 ? 4096 : capacity_ * 2;
    // With capacity 4096, size 4000 and minimum 10000, doubling gives 8192, short of the 14000
    // wanted, so 14000 is used.
    if (grown < wanted) grown = wanted;
    if (data_ == nullptr) {
      data_ = newStorage(grown);
    } else {
      // realloc lets large buffers grow by remapping pages instead of
      // copying; no record lives in the storage, so it may move.
      void* moved = std::realloc(storageStart(data_), detail::kChunkHeaderBytes + grown);
      if (moved == nullptr) throw std::bad_alloc();
      data_ = static_cast<char*>(moved) + detail::kChunkHeaderBytes;
    }
    capacity_ = grown;
  }
  return {data_ + size_, capacity_ - size_};
}

// n must not exceed the span that prepareAppend returned, as nothing here checks it against the
// capacity.
void InputBuffer::commitAppend(std::size_t n) noexcept { size_ += n; }

void InputBuffer::shrinkToFit() noexcept {
  // Records point into the storage, and their blocks locate its header by offset, so it must not
  // be reallocated while any is alive.
  if (data_ == nullptr || capacity_ == size_ || storageHoldsRecords(data_)) return;
  void* moved = std::realloc(storageStart(data_), detail::kChunkHeaderBytes + size_);
  if (moved == nullptr) return;  // the larger storage serves as well
  data_ = static_cast<char*>(moved) + detail::kChunkHeaderBytes;
  capacity_ = size_;
}

void InputBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::span<char> space = prepareAppend(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  commitAppend(bytes.size());
}

void InputBuffer::emptyIfExhausted() noexcept {
  // The storage is kept for later appends.
  if (cursor_ == size_) size_ = cursor_ = 0;
}

InputBuffer::ByteResult InputBuffer::readByte() noexcept {
  if (cursor_ == size_) {
    // Resetting both offsets lets later appends write from the start of the storage instead of
    // growing it.
    emptyIfExhausted();
    return {0, EndOfStream};
  }
  return {static_cast<std::uint8_t>(data_[cursor_++]), Error()};
}

InputBuffer::ReadResult InputBuffer::read(char* destination, std::size_t n) noexcept {
  if (cursor_ == size_) {
    emptyIfExhausted();
    // Asking for zero bytes succeeds even on an empty buffer; only a real request reports the end.
    return {0, n == 0 ? Error() : EndOfStream};
  }
  // A short read is not an error: asking for 10 with 4 unread gives 4, and the end is reported by
  // the next call.
  std::size_t count = n < unreadLength() ? n : unreadLength();
  if (count != 0) std::memcpy(destination, data_ + cursor_, count);
  cursor_ += count;
  return {count, Error()};
}

InputBuffer::FullResult InputBuffer::readFull(std::size_t n) {
  FullResult result{std::string(n, '\0'), Error()};
  std::size_t got = 0;
  while (got < n) {
    ReadResult r = read(result.bytes.data() + got, n - got);
    if (r.err) break;
    got += r.count;
  }
  if (got == n) return result;
  result.bytes.resize(got);
  // Nothing read is a clean end, while a partial read is a truncated one: asking for 8 with 5 left
  // returns those 5 bytes and UnexpectedEnd. The bytes are consumed either way. A request for 0
  // skips the loop and succeeds.
  result.err = got == 0 ? EndOfStream : UnexpectedEnd;
  return result;
}

}  // namespace p4

// SPDX-License-Identifier: MIT
// Value, List and Dict: construction, copies, moves, access and equality.
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "hashing.h"
#include "key_index.h"
#include "storage.h"
#include "value_access.h"

namespace p4 {

namespace detail {
namespace {

// Values inside a block are relocated with memcpy; borrowed strings then
// need their pointer moved along with the pool.
void shiftBorrowed(Value* values, std::size_t n, std::ptrdiff_t delta) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    Value& v = values[i];
    if (ValueAccess::tag(v) == kTagBorrowedString)
      ValueAccess::setHeapString(v, ValueAccess::heapPointer(v) + delta, ValueAccess::heapLength(v),
                                 kTagBorrowedString);
  }
}

// Makes a borrowed string owned (an allocation of its own); other values
// are left as they are. Every mutable access to a slot goes through this.
void ownBytes(Value& v) {
  if (ValueAccess::tag(v) != kTagBorrowedString) return;
  Value owned(v.asString());
  std::memcpy(ValueAccess::raw(v), ValueAccess::raw(owned), sizeof(Value));
  ValueAccess::setNone(owned);
}

// Frees what a slot owns directly; containers are handed to `pending`.
void releaseSlot(Value& v, Block*& pending) noexcept {
  switch (ValueAccess::tag(v)) {
    case kTagOwnedString:
      std::free(const_cast<char*>(ValueAccess::heapPointer(v)));
      break;
    case kTagList:
    case kTagDict: {
      Block* child = ValueAccess::block(v);
      if (child == nullptr) break;
      detail::releaseIndex(child->index);
      // The low bit of the link records whether the child is a Dict.
      auto link =
          reinterpret_cast<std::uintptr_t>(pending) | (ValueAccess::tag(v) == kTagDict ? 1 : 0);
      child->index = reinterpret_cast<std::uint64_t*>(link);
      pending = child;
      break;
    }
    default:
      break;
  }
}

// A container of the tree being copied whose slot in the copy still holds
// an empty container of its kind.
struct PendingCopy {
  const Block* src;
  Value* dst;
};

// The Values of a block (two per entry for a Dict) and its pool.
struct BlockContents {
  Value* values;
  std::size_t count;
  char* pool;
};
BlockContents contentsOf(const Block* b, bool isDict) noexcept {
  auto* mutableBlock = const_cast<Block*>(b);
  if (isDict)
    return {reinterpret_cast<Value*>(slots<DictEntry>(mutableBlock)), std::size_t{b->size} * 2,
            pool<DictEntry>(mutableBlock)};
  return {slots<Value>(mutableBlock), b->size, pool<Value>(mutableBlock)};
}

// Copies the Values of `src` into `dst`, whose slots hold nones and whose
// pool holds a copy of `src`'s: scalars at once, borrowed strings re-pointed
// into `dst`'s pool, containers left empty and queued in `pending`.
void copySlots(BlockContents src, BlockContents dst, std::vector<PendingCopy>& pending) {
  for (std::size_t i = 0; i < src.count; ++i) {
    const Value& from = src.values[i];
    Value& to = dst.values[i];
    switch (ValueAccess::tag(from)) {
      case kTagBorrowedString:
        ValueAccess::setHeapString(to, dst.pool + (ValueAccess::heapPointer(from) - src.pool),
                                   ValueAccess::heapLength(from), kTagBorrowedString);
        break;
      case kTagList:
      case kTagDict:
        ValueAccess::setBlock(to, nullptr, ValueAccess::tag(from));
        if (ValueAccess::block(from) != nullptr) pending.push_back({ValueAccess::block(from), &to});
        break;
      default:
        new (&to) Value(from);
    }
  }
}

// Copies one block into `owner`, an empty container of its kind, which then
// holds the copy (and frees it should a later step fail); nested containers
// are queued in `pending`.
void copyOneBlock(const Block* src, Value& owner, std::vector<PendingCopy>& pending) {
  bool isDict = ValueAccess::tag(owner) == kTagDict;
  std::size_t poolSize = poolBytes(src);
  Block* dst = allocateBlock(isDict ? sizeof(DictEntry) : sizeof(Value), src->size, poolSize);
  dst->size = src->size;
  BlockContents from = contentsOf(src, isDict);
  BlockContents to = contentsOf(dst, isDict);
  std::memset(static_cast<void*>(to.values), 0, to.count * sizeof(Value));  // nones
  ValueAccess::setBlock(owner, dst, ValueAccess::tag(owner));
  if (poolSize != 0) std::memcpy(to.pool, from.pool, poolSize);
  if (src->index != nullptr) dst->index = detail::copyIndex(src->index);
  copySlots(from, to, pending);
}

// A deep copy of a tree of blocks, made without recursion: containers still
// to be copied wait on a heap-allocated list, so depth costs no stack.
Block* copyTree(const Block* root, bool isDict) {
  if (root == nullptr) return nullptr;
  Value copy = ValueAccess::fromBlock(nullptr, isDict);  // owns the copy until it is done
  std::vector<PendingCopy> pending{{root, &copy}};
  while (!pending.empty()) {
    PendingCopy next = pending.back();
    pending.pop_back();
    copyOneBlock(next.src, *next.dst, pending);
  }
  Block* b = ValueAccess::block(copy);
  ValueAccess::setNone(copy);
  return b;
}

// Makes room for at least one more slot, relocating the block when full.
template <class Slot>
void reserveSlots(Block*& b, std::size_t wanted) {
  if (wanted == 0 || (b != nullptr && b->cap >= wanted)) return;
  if (wanted > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  std::size_t cap = b == nullptr ? 0 : b->cap;
  std::size_t newCap = cap < 4 ? 4 : cap * 2;
  if (newCap < wanted) newCap = wanted;
  if (newCap > std::numeric_limits<std::uint32_t>::max())
    newCap = std::numeric_limits<std::uint32_t>::max();
  std::size_t poolSize = b == nullptr ? 0 : poolBytes(b);
  Block* grown = allocateBlock(sizeof(Slot), newCap, poolSize);
  if (b != nullptr) {
    char* oldPool = pool<Slot>(b);
    char* newPool = pool<Slot>(grown);
    std::memcpy(static_cast<void*>(slots<Slot>(grown)), slots<Slot>(b), b->size * sizeof(Slot));
    if (poolSize != 0) std::memcpy(newPool, oldPool, poolSize);
    shiftBorrowed(reinterpret_cast<Value*>(slots<Slot>(grown)),
                  b->size * (sizeof(Slot) / sizeof(Value)), newPool - oldPool);
    grown->size = b->size;
    grown->index = b->index;
    releaseBlock(b);
  }
  b = grown;
}

// Frees a List (isDict false) or Dict block and everything it holds, without
// recursion, so that deeply nested values cannot overflow the stack.
void destroyTree(Block* root, bool isDict) noexcept {
  if (root == nullptr) return;
  releaseIndex(root->index);
  root->index = reinterpret_cast<std::uint64_t*>(isDict ? 1 : 0);
  Block* pending = root;
  while (pending != nullptr) {
    Block* current = pending;
    auto link = reinterpret_cast<std::uintptr_t>(current->index);
    bool currentIsDict = (link & 1) != 0;
    pending = reinterpret_cast<Block*>(link & ~std::uintptr_t{1});
    Value* values = reinterpret_cast<Value*>(slots<Value>(current));
    std::size_t n = std::size_t{current->size} * (currentIsDict ? 2 : 1);
    for (std::size_t i = 0; i < n; ++i) releaseSlot(values[i], pending);
    releaseBlock(current);
  }
}

}  // namespace
}  // namespace detail

using detail::Block;
using detail::slots;
using detail::ValueAccess;

// ---------------------------------------------------------------------------
// Value

void Value::clear() noexcept { std::memset(raw_, 0, sizeof raw_); }

Value::Value(std::int32_t i) noexcept {
  clear();
  std::memcpy(raw_, &i, sizeof i);
  raw_[detail::kTagByte] = detail::kTagInt32;
}

Value::Value(double d) noexcept {
  clear();
  std::memcpy(raw_, &d, sizeof d);
  raw_[detail::kTagByte] = detail::kTagFloat64;
}

Value::Value(std::string_view bytes) {
  if (bytes.size() <= detail::kInlineMax) {
    ValueAccess::setInlineString(*this, bytes.data(), bytes.size());
    return;
  }
  if (bytes.size() > detail::kLength56) throw std::bad_alloc();
  char* copy = static_cast<char*>(std::malloc(bytes.size()));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, bytes.data(), bytes.size());
  ValueAccess::setHeapString(*this, copy, bytes.size(), detail::kTagOwnedString);
}

Value::Value(List list) noexcept {
  ValueAccess::setBlock(*this, ValueAccess::block(list), detail::kTagList);
  ValueAccess::block(list) = nullptr;
}

Value::Value(Dict dict) noexcept {
  ValueAccess::setBlock(*this, ValueAccess::block(dict), detail::kTagDict);
  ValueAccess::block(dict) = nullptr;
}

Value::Value(const Value& other) {
  switch (other.raw_[detail::kTagByte]) {
    case detail::kTagOwnedString:
    case detail::kTagBorrowedString: {
      std::size_t n = ValueAccess::heapLength(other);
      char* copy = static_cast<char*>(std::malloc(n));
      if (copy == nullptr) throw std::bad_alloc();
      std::memcpy(copy, ValueAccess::heapPointer(other), n);
      ValueAccess::setHeapString(*this, copy, n, detail::kTagOwnedString);
      break;
    }
    case detail::kTagList:
      ValueAccess::setBlock(*this, detail::copyTree(ValueAccess::block(other), false),
                            detail::kTagList);
      break;
    case detail::kTagDict:
      ValueAccess::setBlock(*this, detail::copyTree(ValueAccess::block(other), true),
                            detail::kTagDict);
      break;
    default:
      std::memcpy(raw_, other.raw_, sizeof raw_);
  }
}

Value::Value(Value&& other) noexcept {
  // Moves never see a borrowed string: one is reachable only through const
  // access, as every mutable access to a block's slot makes its string owned.
  assert(other.raw_[detail::kTagByte] != detail::kTagBorrowedString);
  std::memcpy(raw_, other.raw_, sizeof raw_);
  other.clear();
}

// The assignments take the other's contents before the old ones are freed:
// the other may live inside this value's own tree.
Value& Value::operator=(const Value& other) {
  Value copy(other);
  std::swap(raw_, copy.raw_);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  Value taken(std::move(other));
  std::swap(raw_, taken.raw_);
  return *this;
}

Value::~Value() {
  switch (raw_[detail::kTagByte]) {
    case detail::kTagOwnedString:
      std::free(const_cast<char*>(ValueAccess::heapPointer(*this)));
      break;
    case detail::kTagList:
      detail::destroyTree(ValueAccess::block(*this), false);
      break;
    case detail::kTagDict:
      detail::destroyTree(ValueAccess::block(*this), true);
      break;
    default:
      break;
  }
}

namespace {

// Two containers of one kind and size whose entries are still to be compared.
struct PendingComparison {
  const Value* a;
  const Value* b;
};
using Comparisons = std::vector<PendingComparison>;

bool scalarsEqual(const Value& a, const Value& b) noexcept {
  switch (a.kind()) {
    case Kind::int32:
      return a.asInt32() == b.asInt32();
    case Kind::float64:
      return std::bit_cast<std::uint64_t>(a.asFloat64()) ==
             std::bit_cast<std::uint64_t>(b.asFloat64());
    case Kind::string:
      return a.asString() == b.asString();
    default:
      return true;
  }
}

std::size_t containerSize(const Value& v) noexcept {
  return v.isList() ? v.asList().size() : v.asDict().size();
}

// Compares what can be compared at once; a pair of non-empty containers of
// one kind and size is queued for its entries instead.
bool equalSoFar(const Value& a, const Value& b, Comparisons& pending) {
  if (a.kind() != b.kind()) return false;
  if (!a.isList() && !a.isDict()) return scalarsEqual(a, b);
  std::size_t n = containerSize(a);
  if (n != containerSize(b)) return false;
  if (n != 0) pending.push_back({&a, &b});
  return true;
}

bool entriesEqual(const List& a, const List& b, Comparisons& pending) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!equalSoFar(a[i], b[i], pending)) return false;
  return true;
}

bool entriesEqual(const Dict& a, const Dict& b, Comparisons& pending) {
  // Entries that cannot be looked up are matched in iteration order.
  const DictEntry* unfindableB = b.begin();
  for (const DictEntry& ea : a) {
    if (detail::isFindableKey(ea.key)) {
      const Value* vb = b.find(ea.key);
      if (vb == nullptr || !equalSoFar(ea.value, *vb, pending)) return false;
      continue;
    }
    while (unfindableB != b.end() && detail::isFindableKey(unfindableB->key)) ++unfindableB;
    if (unfindableB == b.end()) return false;
    if (!equalSoFar(ea.key, unfindableB->key, pending) ||
        !equalSoFar(ea.value, unfindableB->value, pending))
      return false;
    ++unfindableB;
  }
  return true;
}

// Compares the entries of a and b, then of every pair of nested containers
// they queue, without recursion: depth costs heap, not stack.
template <class Container>
bool treesEqual(const Container& a, const Container& b) {
  if (a.size() != b.size()) return false;
  Comparisons pending;
  if (!entriesEqual(a, b, pending)) return false;
  while (!pending.empty()) {
    PendingComparison next = pending.back();
    pending.pop_back();
    bool equal = next.a->isList() ? entriesEqual(next.a->asList(), next.b->asList(), pending)
                                  : entriesEqual(next.a->asDict(), next.b->asDict(), pending);
    if (!equal) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.isList()) return treesEqual(a.asList(), b.asList());
  if (a.isDict()) return treesEqual(a.asDict(), b.asDict());
  return scalarsEqual(a, b);
}

bool operator==(const List& a, const List& b) { return treesEqual(a, b); }
bool operator==(const Dict& a, const Dict& b) { return treesEqual(a, b); }

// ---------------------------------------------------------------------------
// List

List::List(std::initializer_list<Value> elements) {
  reserve(elements.size());
  for (const Value& v : elements) push_back(v);
}

List::List(const List& other) : block_(detail::copyTree(other.block_, false)) {}

List& List::operator=(const List& other) {
  List copy(other);
  std::swap(block_, copy.block_);
  return *this;
}

List& List::operator=(List&& other) noexcept {
  List taken(std::move(other));
  std::swap(block_, taken.block_);
  return *this;
}

List::~List() { detail::destroyTree(block_, false); }

Value& List::operator[](std::size_t i) {
  Value& element = slots<Value>(block_)[i];
  detail::ownBytes(element);
  return element;
}

void List::reserve(std::size_t capacity) { detail::reserveSlots<Value>(block_, capacity); }

void List::push_back(Value element) {
  detail::reserveSlots<Value>(block_, size() + 1);
  new (&slots<Value>(block_)[block_->size]) Value(std::move(element));
  ++block_->size;
}

// ---------------------------------------------------------------------------
// Dict

Dict::Dict(const Dict& other) : block_(detail::copyTree(other.block_, true)) {}

Dict& Dict::operator=(const Dict& other) {
  Dict copy(other);
  std::swap(block_, copy.block_);
  return *this;
}

Dict& Dict::operator=(Dict&& other) noexcept {
  Dict taken(std::move(other));
  std::swap(block_, taken.block_);
  return *this;
}

Dict::~Dict() { detail::destroyTree(block_, true); }

namespace detail {
namespace {
// The position of the entry whose key equals `key`, or kNotFound.
std::size_t findEntry(const Block* b, const Value& key) noexcept {
  if (b == nullptr || !isFindableKey(key)) return kNotFound;
  const DictEntry* entries = slots<DictEntry>(b);
  return b->index != nullptr ? findInIndex(b->index, entries, key, hashKey(key))
                             : findLinear(entries, b->size, key);
}
}  // namespace
}  // namespace detail

const Value* Dict::find(const Value& key) const noexcept {
  std::size_t at = detail::findEntry(block_, key);
  return at == detail::kNotFound ? nullptr : &slots<DictEntry>(block_)[at].value;
}

Value* Dict::find(const Value& key) {
  auto* found = const_cast<Value*>(std::as_const(*this).find(key));
  if (found != nullptr) detail::ownBytes(*found);
  return found;
}

bool Dict::insert(Value key, Value value) {
  std::size_t present = detail::findEntry(block_, key);
  if (present != detail::kNotFound) {
    DictEntry& entry = slots<DictEntry>(block_)[present];
    entry.key = std::move(key);
    entry.value = std::move(value);
    return false;
  }
  detail::reserveSlots<DictEntry>(block_, size() + 1);
  // All the index needs is allocated before the entry is stored: an entry
  // stored but missing from the index could be stored a second time.
  if (block_->index != nullptr) detail::reserveIndex(block_->index, size() + 1);
  DictEntry* entries = slots<DictEntry>(block_);
  std::size_t pos = block_->size;
  new (&entries[pos]) DictEntry{std::move(key), std::move(value)};
  ++block_->size;
  if (block_->index != nullptr) {
    if (detail::isFindableKey(entries[pos].key))
      detail::addToIndex(block_->index, pos, detail::hashKey(entries[pos].key));
  } else if (detail::needsIndex(block_->size)) {
    block_->index = detail::buildIndex(entries, block_->size);
  }
  return true;
}

}  // namespace p4

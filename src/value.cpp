// Value, List and Dict: construction, copies, moves, access and equality.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "key_index.h"
#include "storage.h"
#include "value_layout.h"

namespace p4 {

namespace detail {
namespace {

using VA = ValueAccess;

// Values inside a block are relocated with memcpy; borrowed strings then
// need their pointer moved along with the pool.
void shiftBorrowed(Value* values, std::size_t n, std::ptrdiff_t delta) noexcept {
  // Adding one delta keeps each string's offset in the pool: a string 40 bytes into the old pool
  // ends up 40 bytes into the new one. Owned strings and child blocks lie outside the block, so
  // their pointers stay as they are.
  for (std::size_t i = 0; i < n; ++i) {
    Value& v = values[i];
    if (VA::tag(v) == kTagBorrowedString)
      VA::setHeapString(v, VA::heapPointer(v) + delta, VA::heapLength(v), kTagBorrowedString);
  }
}

// Frees what a slot owns directly; containers are handed to `pending`.
void releaseSlot(Value& v, Block*& pending) noexcept {
  switch (VA::tag(v)) {
    case kTagOwnedString:
      std::free(const_cast<char*>(VA::heapPointer(v)));
      break;
    case kTagList:
    case kTagDict: {
      Block* child = VA::block(v);
      if (child == nullptr) break;
      // The index has to be freed first, since its field becomes the link to the next pending
      // block.
      std::free(child->index);
      // The low bit of the link records whether the child is a Dict.
      auto link = reinterpret_cast<std::uintptr_t>(pending) | (VA::tag(v) == kTagDict ? 1 : 0);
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
    // The copy constructor would give a borrowed string an allocation of its own; here it stays
    // borrowed, at the same offset in the new pool. Other values go through that constructor,
    // which copies nested containers in full.
    if (VA::tag(src[i]) == kTagBorrowedString) {
      new (&dst[i]) Value();
      VA::setHeapString(dst[i], dstPool + (VA::heapPointer(src[i]) - srcPool),
                        VA::heapLength(src[i]), kTagBorrowedString);
    } else {
      new (&dst[i]) Value(src[i]);
    }
  }
}

template <class Slot>
Block* copyBlock(const Block* src) {
  if (src == nullptr) return nullptr;
  // A DictEntry is walked as two consecutive Values, key then value, so 3 entries make 6 values to
  // copy.
  constexpr std::size_t perSlot = sizeof(Slot) / sizeof(Value);
  std::size_t poolSize = poolBytes(src);
  Block* dst = allocateBlock(sizeof(Slot), src->size, poolSize);
  const char* srcPool = pool<Slot>(const_cast<Block*>(src));
  char* dstPool = pool<Slot>(dst);
  if (poolSize != 0) std::memcpy(dstPool, srcPool, poolSize);
  copyValues(reinterpret_cast<const Value*>(slots<Slot>(src)),
             reinterpret_cast<Value*>(slots<Slot>(dst)), src->size * perSlot, srcPool, dstPool);
  dst->size = src->size;
  if (src->index != nullptr) {
    // The index is index[0] + 2 words long: a first word of 15 means 17 words, 136 bytes. It can
    // be copied as it is because the copy keeps each entry at the same position.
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
  if (b != nullptr && b->cap >= wanted) return;
  if (wanted > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  std::size_t cap = b == nullptr ? 0 : b->cap;
  // Capacity doubles, from a first 4, unless more is wanted: from 4, a wanted 5 gives 8 and a
  // wanted 20 gives 20. Slot counts are bounded to 32 bits, so a larger request is refused and a
  // doubling past the limit is cut back to it.
  std::size_t newCap = cap < 4 ? 4 : cap * 2;
  if (newCap < wanted) newCap = wanted;
  if (newCap > std::numeric_limits<std::uint32_t>::max())
    newCap = std::numeric_limits<std::uint32_t>::max();
  std::size_t poolSize = b == nullptr ? 0 : poolBytes(b);
  Block* grown = allocateBlock(sizeof(Slot), newCap, poolSize);
  if (b != nullptr) {
    char* oldPool = pool<Slot>(b);
    char* newPool = pool<Slot>(grown);
    // The bytes move without constructors or destructors: what the old slots owned now belongs to
    // the new ones, so the old block is released without visiting its slots.
    std::memcpy(static_cast<void*>(slots<Slot>(grown)), slots<Slot>(b), b->size * sizeof(Slot));
    if (poolSize != 0) std::memcpy(newPool, oldPool, poolSize);
    shiftBorrowed(reinterpret_cast<Value*>(slots<Slot>(grown)),
                  b->size * (sizeof(Slot) / sizeof(Value)), newPool - oldPool);
    grown->size = b->size;
    // The index is handed on unchanged, since it refers to entries by position and relocation
    // keeps the positions.
    grown->index = b->index;
    releaseBlock(b);
  }
  b = grown;
}

}  // namespace

// Frees the tree with a loop instead of recursion, so deep nesting does not use up the stack. Each
// block waiting to be freed is linked through its index field, whose low bit tells a Dict from a
// List; releaseSlot puts the children it meets at the front of that chain.
void destroyTree(Block* root, bool isDict) noexcept {
  if (root == nullptr) return;
  std::free(root->index);
  // The root ends the chain, so its link is a null pointer plus the kind bit: 1 for a Dict, 0 for
  // a List.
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
  raw_[15] = detail::kTagInt32;
}

Value::Value(double d) noexcept {
  clear();
  std::memcpy(raw_, &d, sizeof d);
  raw_[15] = detail::kTagFloat64;
}

Value::Value(std::string_view bytes) {
  // Short strings live in the value itself and need no allocation; longer ones get a copy that
  // this value owns and frees. A length over kLength56 throws bad_alloc, like a failed allocation.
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

// Copies deeply. A borrowed string becomes an owned one, since the copy may outlive the block
// whose pool holds the bytes.
Value::Value(const Value& other) {
  switch (other.raw_[15]) {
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
  // Zeroed so that its destructor does not free what has moved here.
  other.clear();
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying first keeps the old content if an allocation throws, and lets `other` be an element
    // nested in this value, which the move assignment destroys.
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
    default:
      break;
  }
}

// The three string tags are one kind, so callers and operator== need not know where the bytes are
// stored.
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

// The accessors do not check the kind: the caller must have done so, as the stored bytes are read
// as whatever type is asked for.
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

// The value's own bytes serve as the List object, block pointer included. Growth through the
// non-const reference therefore updates this value directly.
const List& Value::asList() const noexcept {
  return *std::launder(reinterpret_cast<const List*>(raw_));
}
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

bool dictsEqual(const Dict& a, const Dict& b) noexcept {
  // The size check is needed since the loop only looks for the entries of `a`; extra ones in `b`
  // would go unnoticed. Order does not matter for keys that can be looked up: {x: 1, y: 2} equals
  // {y: 2, x: 1}.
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
    if (unfindableB == b.end()) return false;
    if (!(ea.key == unfindableB->key) || !(ea.value == unfindableB->value)) return false;
    ++unfindableB;
  }
  return true;
}
}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
  // Kinds are compared first, so an Int32 1 and a Float64 1.0 differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::None:
      return true;
    case Kind::Int32:
      return a.asInt32() == b.asInt32();
    // Comparing bits makes a NaN equal to one with the same bits, and 0.0 different from -0.0.
    case Kind::Float64:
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
// Unchecked: `i` must be below size(), and an empty List may have no block at all.
const Value& List::operator[](std::size_t i) const noexcept { return slots<Value>(block_)[i]; }
Value& List::operator[](std::size_t i) noexcept { return slots<Value>(block_)[i]; }
const Value* List::begin() const noexcept {
  return block_ == nullptr ? nullptr : slots<Value>(block_);
}
const Value* List::end() const noexcept {
  return block_ == nullptr ? nullptr : slots<Value>(block_) + block_->size;
}

void List::reserve(std::size_t capacity) { detail::reserveSlots<Value>(block_, capacity); }

// Taking the element by value lets a List push one of its own elements: it has left the slots
// before reserveSlots relocates them. The size goes up only after the element is in place.
void List::push_back(Value element) {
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
  return const_cast<Dict*>(this)->find(key);
}

// Scans the entries until an index exists, then goes by hash. A key that is not findable gives
// null even when an entry with it is present, so insert appends such a key each time.
Value* Dict::find(const Value& key) noexcept {
  if (block_ == nullptr || !detail::isFindableKey(key)) return nullptr;
  DictEntry* entries = slots<DictEntry>(block_);
  std::size_t at = block_->index != nullptr
                       ? detail::findInIndex(block_->index, entries, key, detail::hashKey(key))
                       : detail::findLinear(entries, block_->size, key);
  return at == detail::kNotFound ? nullptr : &entries[at].value;
}

bool Dict::insert(Value key, Value value) {
  // An existing entry is replaced in place, key included, so it keeps its position and the index
  // stays valid. The entry's address is that of its value less one Value, as the key comes first.
  if (Value* present = find(key)) {
    DictEntry& entry =
        *reinterpret_cast<DictEntry*>(reinterpret_cast<char*>(present) - sizeof(Value));
    entry.key = std::move(key);
    *present = std::move(value);
    return false;
  }
  detail::reserveSlots<DictEntry>(block_, size() + 1);
  DictEntry* entries = slots<DictEntry>(block_);
  std::size_t pos = block_->size;
  new (&entries[pos]) DictEntry{std::move(key), std::move(value)};
  ++block_->size;
  if (block_->index != nullptr) {
    // An entry whose key is not findable takes a slot but is not added to the index.
    if (detail::isFindableKey(entries[pos].key))
      detail::addToIndex(block_->index, pos, detail::hashKey(entries[pos].key));
  } else if (block_->size > detail::kLinearLookupMax) {
    // The index is built when the size first passes kLinearLookupMax, from the whole block
    // including the entry just added; later inserts add to it.
    block_->index = detail::buildIndex(entries, block_->size);
  }
  return true;
}

}  // namespace p4

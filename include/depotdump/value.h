// SPDX-License-Identifier: MIT
// value.h: the decoded values: Value, List, Dict and Results, the records of
// one run.
//
// A Value is none, an int32, a float64, a byte string, a List or a Dict; the
// records `p4` writes are Dicts of such values. The accessors that the hot
// loops of a caller use are inline.
#ifndef DEPOTDUMP_VALUE_H
#define DEPOTDUMP_VALUE_H

#include <depotdump/detail/value_layout.h>
#include <depotdump/export.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace p4 {

enum class Kind : std::uint8_t { none, int32, float64, string, list, dict };

class Value;
struct DictEntry;

namespace detail {
struct ValueAccess;

// The Kind of each tag, byte `tag` of this word: a shift, not a table load.
inline constexpr std::uint64_t kKindOfTag = [] {
  constexpr Kind kinds[] = {Kind::none,   Kind::int32,  Kind::float64, Kind::string,
                            Kind::string, Kind::string, Kind::list,    Kind::dict};
  std::uint64_t word = 0;
  for (unsigned tag = 0; tag < 8; ++tag) word |= std::uint64_t(kinds[tag]) << (8 * tag);
  return word;
}();
}  // namespace detail

// An ordered sequence of Values. Empty Lists allocate nothing.
class DEPOTDUMP_API List {
 public:
  List() noexcept = default;
  List(std::initializer_list<Value> elements);
  List(const List& other);
  List(List&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  List& operator=(const List& other);
  List& operator=(List&& other) noexcept;
  ~List();

  std::size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
  bool empty() const noexcept { return size() == 0; }
  // Precondition: i < size(). The mutable access may allocate: see Value.
  const Value& operator[](std::size_t i) const noexcept;
  Value& operator[](std::size_t i);
  const Value* begin() const noexcept;
  const Value* end() const noexcept;

  void push_back(Value element);
  void reserve(std::size_t capacity);

 private:
  friend struct detail::ValueAccess;
  detail::Block* block_ = nullptr;
};

// An association from keys to Values. Keys are unique under key equality:
//  - keys of different kinds are never equal (int32 1 and float64 1.0 are two
//    keys); none equals none; strings are equal when their bytes are;
//  - float64 keys compare numerically: 0.0 and -0.0 are one key, and a NaN
//    key equals no key, so every NaN key stored adds an entry;
//  - a List or Dict key equals no key either.
// Iteration yields the entries in the order their keys were first stored;
// callers must not rely on any particular order. Lookup and insertion take
// expected constant time, also for records with hundreds of thousands of keys.
class DEPOTDUMP_API Dict {
 public:
  using Entry = DictEntry;

  Dict() noexcept = default;
  Dict(const Dict& other);
  Dict(Dict&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  Dict& operator=(const Dict& other);
  Dict& operator=(Dict&& other) noexcept;
  ~Dict();

  std::size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
  bool empty() const noexcept { return size() == 0; }
  const Entry* begin() const noexcept;
  const Entry* end() const noexcept;

  // Stores the pair. When an equal key is present, both the stored key and
  // its value are replaced (the later key wins) and false is returned.
  bool insert(Value key, Value value);
  // The value stored under a key equal to `key`, or nullptr. The mutable
  // lookup may allocate: see Value.
  const Value* find(const Value& key) const noexcept;
  Value* find(const Value& key);

  // Lookup by a key's text, as find(Value(key)) but without making that
  // Value: no allocation and no copy of the text.
  //     const p4::Value* file = record.find("depotFile");
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key);
  // Every other argument: text (a literal, a const char*, a std::string)
  // takes the text lookup, anything else (nullptr, 0, 1.5) converts to Value
  // as it would without the text lookup. Without this, a literal would
  // convert to Value and to std::string_view alike, and be ambiguous.
  template <class Key>
  const Value* find(const Key& key) const {
    if constexpr (isText<Key>)
      return find(std::string_view(key));
    else
      return find(Value(key));
  }
  template <class Key>
  Value* find(const Key& key) {
    if constexpr (isText<Key>)
      return find(std::string_view(key));
    else
      return find(Value(key));
  }

  // The value under the key `key` when it is a string, or an int32; an
  // empty optional when the key is missing or its value of another kind.
  // The view is valid while the entry lives unchanged.
  std::optional<std::string_view> findString(std::string_view key) const noexcept;
  std::optional<std::int32_t> findInt32(std::string_view key) const noexcept;
  // The integer under the key `key`: an int32 value, or a string that is an
  // optional minus sign and one or more decimal digits whose number fits in
  // 64 bits, as `p4 -G` writes fileSize, headRev, change and time ("1700200000",
  // "-1", "007"); an empty optional for anything else (a missing key, "",
  // "12a", "+1", " 1", 20 digits beyond 64 bits, a float64).
  //     std::int64_t size = record.findInteger("fileSize").value_or(0);
  std::optional<std::int64_t> findInteger(std::string_view key) const noexcept;

  // Removes the entry whose key equals `key`; false when there is none (a
  // NaN, List or Dict key equals no key, so it removes nothing). The other
  // entries keep their order; those after it move down one place, which ends
  // pointers and views into them. The text form, like find's, makes no Value:
  //     record.erase("Access");
  bool erase(const Value& key) noexcept;
  bool erase(std::string_view key) noexcept;
  template <class Key>
  bool erase(const Key& key) {
    if constexpr (isText<Key>)
      return erase(std::string_view(key));
    else
      return erase(Value(key));
  }

 private:
  template <class Key>
  static constexpr bool isText =
      std::is_convertible_v<const Key&, std::string_view> && !std::is_same_v<Key, std::nullptr_t>;
  friend struct detail::ValueAccess;
  detail::Block* block_ = nullptr;
};

// One decoded value: none, int32, float64, byte string, List or Dict.
// The kind is part of the value: int32 1 and float64 1.0 are different.
// Strings hold arbitrary bytes (zero bytes included), never validated.
// A Value is 16 bytes; strings of up to 14 bytes are held inline.
//
// Moves never allocate and never throw. Longer strings of decoded containers
// share one allocation with their container; the mutable accessors that
// reach into a container (List::operator[], Dict::find) first give such a
// string an allocation of its own, so that whatever is moved out of it owns
// its bytes. Const access never allocates.
//
// Assigning from a value inside the target (`node = std::move(node.asList()[0])`)
// is safe: the other's contents are taken before the old ones are freed.
// Copies, comparisons and destruction need no stack depth however deeply
// values are nested.
class DEPOTDUMP_API Value {
 public:
  Value() noexcept { clear(); }  // none
  Value(std::nullptr_t) noexcept { clear(); }
  Value(std::int32_t i) noexcept;
  Value(double d) noexcept;
  Value(std::string_view bytes);
  Value(const char* bytes) : Value(std::string_view(bytes)) {}
  Value(const std::string& bytes) : Value(std::string_view(bytes)) {}
  Value(List list) noexcept;
  Value(Dict dict) noexcept;
  Value(bool) = delete;

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Kind kind() const noexcept { return Kind((detail::kKindOfTag >> (8 * tag())) & 0xff); }
  bool isNone() const noexcept { return tag() == detail::kTagNone; }
  bool isInt32() const noexcept { return tag() == detail::kTagInt32; }
  bool isFloat64() const noexcept { return tag() == detail::kTagFloat64; }
  bool isString() const noexcept {
    return static_cast<unsigned>(tag() - detail::kTagInlineString) <= 2;  // the three string tags
  }
  bool isList() const noexcept { return tag() == detail::kTagList; }
  bool isDict() const noexcept { return tag() == detail::kTagDict; }
  // A List or a Dict.
  bool isContainer() const noexcept { return isList() || isDict(); }

  // Scalar and container access. Precondition: the value is of that kind
  // (checked by assert in Debug builds).
  std::int32_t asInt32() const noexcept {
    assert(isInt32());
    return load<std::int32_t>(0);
  }
  double asFloat64() const noexcept {
    assert(isFloat64());
    return load<double>(0);
  }
  // A view of the string's bytes, valid while this Value lives unchanged.
  // A string of at most kInlineCapacity bytes is held in the Value itself:
  // its view then starts at the Value's first byte, all 16 bytes of the
  // Value may be read from there, and the bytes after the string up to the
  // 14th are zero. A longer string has its bytes elsewhere.
  std::string_view asString() const noexcept;
  static constexpr std::size_t kInlineCapacity = detail::kInlineMax;
  const List& asList() const noexcept {
    assert(isList());
    return *std::launder(reinterpret_cast<const List*>(raw_));
  }
  List& asList() noexcept {
    assert(isList());
    return *std::launder(reinterpret_cast<List*>(raw_));
  }
  const Dict& asDict() const noexcept {
    assert(isDict());
    return *std::launder(reinterpret_cast<const Dict*>(raw_));
  }
  Dict& asDict() noexcept {
    assert(isDict());
    return *std::launder(reinterpret_cast<Dict*>(raw_));
  }

  // Structural equality: same kind and contents; floats by bit pattern;
  // Lists element by element; Dicts when every entry of one has an entry
  // with an equal key and an equal value in the other (entries under NaN,
  // List or Dict keys are matched in iteration order). May throw
  // std::bad_alloc for values that hold containers.
  friend DEPOTDUMP_API bool operator==(const Value& a, const Value& b);

 private:
  friend struct detail::ValueAccess;
  void clear() noexcept;
  std::uint8_t tag() const noexcept {
    assert(raw_[detail::kTagByte] <= detail::kTagDict);
    return raw_[detail::kTagByte];
  }
  template <class T>
  T load(std::size_t at) const noexcept {
    T x;
    std::memcpy(&x, raw_ + at, sizeof x);
    return x;
  }

  // Layout (detail/value_layout.h): byte 15 is the tag. An inline string
  // fills bytes 0..13 with its length in byte 14; a longer one keeps a pointer in bytes 0..7 and
  // its length in bytes 8..14. Other kinds keep their payload in bytes 0..7.
  alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Value) == 16, "Value must stay compact");

struct DictEntry {
  Value key;
  Value value;
};

inline std::string_view Value::asString() const noexcept {
  assert(isString());
  if (tag() == detail::kTagInlineString)
    return {reinterpret_cast<const char*>(raw_),
            static_cast<std::size_t>(raw_[detail::kInlineLengthByte])};
  std::size_t length = load<std::uint64_t>(8) & detail::kLength56;
  // Strings that fit inline are never held elsewhere; callers that test the
  // length against kInlineCapacity then need no second test of the tag.
  assert(length > detail::kInlineMax);
  if (length <= detail::kInlineMax) DEPOTDUMP_UNREACHABLE();
  return {load<const char*>(0), length};
}

inline const Value& List::operator[](std::size_t i) const noexcept {
  assert(i < size());
  return detail::slots<Value>(block_)[i];
}
inline const Value* List::begin() const noexcept {
  return block_ == nullptr ? nullptr : detail::slots<Value>(block_);
}
inline const Value* List::end() const noexcept { return begin() + size(); }
inline const DictEntry* Dict::begin() const noexcept {
  return block_ == nullptr ? nullptr : detail::slots<DictEntry>(block_);
}
inline const DictEntry* Dict::end() const noexcept { return begin() + size(); }

DEPOTDUMP_API bool operator==(const List& a, const List& b);
DEPOTDUMP_API bool operator==(const Dict& a, const Dict& b);

// The records of one run, one Dict per record, in stream order.
using Results = std::vector<Dict>;

}  // namespace p4

#endif  // DEPOTDUMP_VALUE_H

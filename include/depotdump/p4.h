// p4.h: run `p4 -G` and decode its marshal output into records.
//
// The library starts the version-control client `p4` with the global option
// "-G", under which `p4` writes every result record to standard output as a
// marshal-serialised dictionary, captures both output streams, and decodes
// the captured stream into `Dict` records.
//
//     p4::P4 client = p4::NewP4({.port = "ssl:perforce:1666", .user = "ana"});
//     auto [records, err] = client.Run({"fstat", "//depot/main/..."});
//     if (err) std::cerr << err.text() << '\n';
//     if (records)
//       for (const p4::Dict& record : *records)
//         for (const p4::Dict::Entry& e : record)
//           use(e.key.asString(), e.value);
//
// Records also go the other way: Marshal encodes a Dict for commands that
// read one on standard input (`change -i`), and the record helpers look up
// fields, sort messages by severity and gather numbered fields into lists.
//
// Errors are values returned beside results; nothing in this library throws
// except std::bad_alloc when memory runs out. Sentinel errors (EndOfStream,
// UnexpectedEnd, ErrParse, ErrUnknownCode, ErrMarshal, ErrCanceled,
// ErrTimeout) are single shared values: compare them with ==, which compares
// identity.
//
// Threads: the library keeps no mutable state of its own; its one
// process-wide value, the random key of the Dict hash, is drawn once and
// never changes. Distinct objects may be used from distinct threads freely;
// const member functions (Run among them) may be called on one object from
// several threads at once. Concurrent calls of Run, on one P4 or on several,
// are independent of each other.
#ifndef DEPOTDUMP_P4_H
#define DEPOTDUMP_P4_H

#include <depotdump/export.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace p4 {

// ---------------------------------------------------------------------------
// Errors

namespace detail {
struct ErrorRep {
  // -1 marks a constant, never counted or freed.
  mutable std::atomic<long> refs;
  std::size_t length;
  const char* text;
};
// Makes the library's constant errors; defined inside the library only.
struct ErrorConstant;
}  // namespace detail

// An error value: either "no error" (the default; false in a boolean test) or
// a shared, immutable message text. Copies share the same identity.
class DEPOTDUMP_API Error {
 public:
  constexpr Error() noexcept = default;
  Error(const Error& other) noexcept : rep_(other.rep_) {
    if (rep_ != nullptr) retain();
  }
  Error(Error&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  Error& operator=(Error other) noexcept {
    const detail::ErrorRep* held = rep_;
    rep_ = other.rep_;
    other.rep_ = held;
    return *this;
  }
  // constexpr so that the constant errors can be made by a constexpr factory.
  constexpr ~Error() {
    if (rep_ != nullptr) release();
  }

  // A new error, distinct from every other, with the given message text.
  static Error WithText(std::string_view text);

  explicit operator bool() const noexcept { return rep_ != nullptr; }
  // The message text; empty when there is no error.
  std::string_view text() const noexcept;

  // Identity: true when both are "no error" or both stem from one creation.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.rep_ == b.rep_; }

 private:
  friend struct detail::ErrorConstant;
  // Adopts a rep: a counted one with one reference, or a constant.
  constexpr explicit Error(const detail::ErrorRep* rep) noexcept : rep_(rep) {}
  void retain() const noexcept;
  void release() noexcept;
  const detail::ErrorRep* rep_ = nullptr;
};

// A read found no byte at all. Text "EOF".
extern DEPOTDUMP_API const Error EndOfStream;
// A fixed-size read found some, but not all, of the bytes it needs.
// Text "unexpected EOF".
extern DEPOTDUMP_API const Error UnexpectedEnd;
// The stream holds data the decoder cannot accept. Text "invalid data".
extern DEPOTDUMP_API const Error ErrParse;
// The stream holds a type code the decoder does not know. Text "unknown code".
extern DEPOTDUMP_API const Error ErrUnknownCode;

// ---------------------------------------------------------------------------
// Values

enum class Kind : std::uint8_t { None, Int32, Float64, String, List, Dict };

class Value;
struct DictEntry;

namespace detail {
struct BufferAccess;
struct ValueAccess;

// The tag in byte 15 of a Value. Strings of up to 14 bytes are inline;
// longer ones are owned (an allocation of their own) or borrowed (their
// bytes in the pool of the List or Dict block that holds the Value).
enum Tag : std::uint8_t {
  kTagNone = 0,
  kTagInt32,
  kTagFloat64,
  kTagInlineString,
  kTagOwnedString,
  kTagBorrowedString,
  kTagList,
  kTagDict,
};
// The Kind of each tag, byte `tag` of this word: a shift, not a table load.
inline constexpr std::uint64_t kKindOfTag = [] {
  constexpr Kind kinds[] = {Kind::None,   Kind::Int32,  Kind::Float64, Kind::String,
                            Kind::String, Kind::String, Kind::List,    Kind::Dict};
  std::uint64_t word = 0;
  for (unsigned tag = 0; tag < 8; ++tag) word |= std::uint64_t(kinds[tag]) << (8 * tag);
  return word;
}();
inline constexpr std::size_t kInlineMax = 14;
inline constexpr std::uint64_t kLength56 = (std::uint64_t{1} << 56) - 1;

// A List or Dict: this header, `cap` slots (Values, or DictEntries for a
// Dict), then the pool bytes of its borrowed strings.
struct Block {
  std::uint32_t size;
  std::uint32_t cap;
  std::uint64_t poolSize;
  // Dicts: the hash index, or nullptr. While a tree of blocks is destroyed
  // it links the blocks still to be freed instead.
  std::uint64_t* index;
};
static_assert(sizeof(Block) == 24);

template <class Slot>
inline Slot* slots(Block* b) noexcept {
  return std::launder(reinterpret_cast<Slot*>(reinterpret_cast<char*>(b) + sizeof(Block)));
}
template <class Slot>
inline const Slot* slots(const Block* b) noexcept {
  return slots<Slot>(const_cast<Block*>(b));
}

// Where the decoder places the records of one input buffer: in the buffer's
// consumed storage, `carved` bytes of it so far, and, for a large buffer,
// in `chunk`, of which `chunkUsed` bytes are given out.
struct RecordPlacement {
  std::size_t carved = 0;
  void* chunk = nullptr;
  std::size_t chunkUsed = 0;
};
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
  // A string of at most inlineCapacity bytes is held in the Value itself:
  // its view then starts at the Value's first byte, all 16 bytes of the
  // Value may be read from there, and the bytes after the string up to the
  // 14th are zero. A longer string has its bytes elsewhere.
  std::string_view asString() const noexcept;
  static constexpr std::size_t inlineCapacity = detail::kInlineMax;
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
    assert(raw_[15] <= detail::kTagDict);
    return raw_[15];
  }
  template <class T>
  T load(std::size_t at) const noexcept {
    T x;
    std::memcpy(&x, raw_ + at, sizeof x);
    return x;
  }

  // Layout: byte 15 is the tag. An inline string fills bytes 0..13 with its
  // length in byte 14; a longer one keeps a pointer in bytes 0..7 and its
  // length in bytes 8..14. Other kinds keep their payload in bytes 0..7.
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
    return {reinterpret_cast<const char*>(raw_), static_cast<std::size_t>(raw_[14])};
  std::size_t length = load<std::uint64_t>(8) & detail::kLength56;
  // Strings that fit inline are never held elsewhere; callers that test the
  // length against inlineCapacity then need no second test of the tag.
  assert(length > detail::kInlineMax);
  if (length <= detail::kInlineMax) __builtin_unreachable();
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

// ---------------------------------------------------------------------------
// InputBuffer: bytes with a read cursor, from which the decoder reads.

class DEPOTDUMP_API InputBuffer {
 public:
  InputBuffer() noexcept = default;
  explicit InputBuffer(std::string_view bytes) { append(bytes); }
  InputBuffer(InputBuffer&& other) noexcept;
  InputBuffer& operator=(InputBuffer&& other) noexcept;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer();

  struct [[nodiscard]] ByteResult {
    std::uint8_t byte;
    Error err;
  };
  struct [[nodiscard]] ReadResult {
    std::size_t count;
    Error err;
  };
  struct [[nodiscard]] FullResult {
    std::string bytes;
    Error err;
  };

  // Adds bytes at the end; the unread bytes and their order stay as they are.
  void append(std::string_view bytes);
  // For writing straight into the storage: returns at least `minimum` bytes
  // of writable space after the stored bytes (growing geometrically), of
  // which commitAppend(n) then appends the first n.
  std::span<char> prepareAppend(std::size_t minimum);
  void commitAppend(std::size_t n) noexcept;
  // Gives back the storage beyond the stored bytes.
  void shrinkToFit() noexcept;

  std::size_t size() const noexcept { return size_; }
  std::size_t cursor() const noexcept { return cursor_; }
  std::size_t unreadLength() const noexcept { return size_ - cursor_; }

  // The next byte; on an exhausted buffer: empties it, returns 0, EndOfStream.
  ByteResult readByte() noexcept;
  // Copies min(n, unreadLength()) bytes into destination. On an exhausted
  // buffer: empties it and returns 0, with EndOfStream when n > 0.
  ReadResult read(char* destination, std::size_t n) noexcept;
  // Reads until n bytes are obtained: all n, success; none, EndOfStream;
  // some, UnexpectedEnd. Bytes obtained before a failure stay consumed and
  // are returned. Allocates at most what the buffer holds, whatever n is.
  FullResult readFull(std::size_t n);
  // The unread bytes: a view that ends as an Unmarshal2 remainder does.
  std::string_view unreadView() const noexcept { return {data_ + cursor_, size_ - cursor_}; }
  std::string unreadText() const { return std::string(unreadView()); }

 private:
  friend struct detail::BufferAccess;

  // The bytes live in counted storage, freed with the buffer and the last
  // of the records placed in it.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cursor_ = 0;
  std::size_t capacity_ = 0;
  detail::RecordPlacement placement_;
};

// ---------------------------------------------------------------------------
// Decoder

// Containers nested deeper than this fail with ErrParse.
inline constexpr int maxNestingDepth = 2000;

struct [[nodiscard]] UnmarshalResult {
  Value ret;
  Error retErr;
};
struct [[nodiscard]] Unmarshal2Result {
  Value ret;
  // The buffer's unread bytes after the call: a view into its storage,
  // which the next decode of the buffer ends (see "Views" below).
  std::string_view remainder;
  Error retErr;
};

// Decodes the next top-level value. Outcomes:
//  - the buffer exhausted where a value's type code is due: none at top
//    level, else the List or Dict so far (a key without its value dropped),
//    with no error;
//  - a type code it does not know ("0" outside a Dict key position too):
//    ErrUnknownCode, the cursor just behind that byte;
//  - an integer, length or count field with no byte left: EndOfStream; with
//    1 to 3 bytes left: UnexpectedEnd (those bytes consumed);
//  - a float with fewer than 8 bytes, a string with fewer bytes than its
//    length, a negative length or count, a List or Dict as a Dict key, or
//    containers nested deeper than maxNestingDepth: ErrParse.
// There is no resynchronisation: the cursor stays where the failure
// happened. Beside an error the value is the zero of a failed scalar (0,
// 0.0 or ""), the outermost container with what it had completed, or none.
//
// Memory: decoded values never point at unread bytes, but containers may be
// placed in the buffer's consumed storage, which touches no fresh memory, or,
// for large buffers, in shared 2 MiB chunks. Each container placed there
// keeps the whole of that storage alive: the buffer's storage (or a chunk)
// is freed only when the buffer and the last container placed in it are
// gone. Keeping one record of a large stream therefore keeps the storage of
// the whole stream (tens of MiB) alive, and so does a record moved
// elsewhere; a copy of a record is made in allocations of its own and keeps
// nothing alive, so to keep a few records of a large stream, keep copies of
// them and let the decoded ones go. Appending to a buffer that holds such
// records first moves its unread bytes to storage of their own.
//
// Views: the remainder of Unmarshal2, like unreadView(), shows bytes of the
// buffer's storage. It ends with the next Unmarshal or Unmarshal2 on the
// buffer (which may place containers over those bytes), append,
// prepareAppend, shrinkToFit, or the buffer's move or destruction: after
// these its bytes may be overwritten or freed. readByte, read, readFull and
// commitAppend leave the viewed bytes in place, but the view then no longer
// shows the unread bytes.
DEPOTDUMP_API UnmarshalResult Unmarshal(InputBuffer& buffer);
// Unmarshal, also returning the unread remainder of the buffer.
DEPOTDUMP_API Unmarshal2Result Unmarshal2(InputBuffer& buffer);

// ---------------------------------------------------------------------------
// Encoder: Values as marshal bytes, as `p4 -G` reads them on standard input.

// A value the decoder would refuse: containers nested deeper than
// maxNestingDepth, a List or Dict used as a Dict key, or a string, List or
// Dict longer than 2^31 - 1. Text "value cannot be marshalled".
extern DEPOTDUMP_API const Error ErrMarshal;

struct [[nodiscard]] MarshalResult {
  std::string bytes;
  Error err;
};

// The marshal bytes of a value, using only the codes of marshal versions 0
// to 2 that `p4` reads and writes: none "N", int32 "i", float64 "g" (8 bytes,
// little-endian), string "s", List "[" with its count, Dict "{" with its
// pairs in iteration order and "0". Unmarshal of the bytes gives a value
// equal to `value`. On ErrMarshal the bytes are empty. Deeply nested values
// are encoded without recursion.
//
//     auto [bytes, err] = p4::Marshal(form);
//     if (!err) client.Run({"change", "-i"}, {.input = bytes});
//
// The List and Dict forms spare the copy a conversion to Value would make.
DEPOTDUMP_API MarshalResult Marshal(const Value& value);
DEPOTDUMP_API MarshalResult Marshal(const List& list);
DEPOTDUMP_API MarshalResult Marshal(const Dict& dict);
// Appends the marshal bytes to `out`; on ErrMarshal `out` is left as it was.
DEPOTDUMP_API Error MarshalAppend(const Value& value, std::string& out);
DEPOTDUMP_API Error MarshalAppend(const List& list, std::string& out);
DEPOTDUMP_API Error MarshalAppend(const Dict& dict, std::string& out);

// ---------------------------------------------------------------------------
// Working with records: messages and numbered fields.

// How grave a message is, from its record's `severity` field. Values outside
// this list are kept as they come.
enum class Severity : std::int32_t { Empty = 0, Info = 1, Warning = 2, Failed = 3, Fatal = 4 };

// What a message record says. `text` views the record's bytes: it is valid
// while the record lives unchanged.
struct Message {
  Severity severity;
  // The generic code, from `generic` (0 when absent); 17, for example, is
  // what "no such file(s)" carries.
  std::int32_t generic;
  // The message, from `data`, usually ending in a line feed.
  std::string_view text;
};

// The message of a record whose `code` is "error" or "info"; an empty
// optional for any other record. `severity` and `generic` are read when they
// are int32s; without a `severity` an "info" record is Info and an "error"
// record Failed.
DEPOTDUMP_API std::optional<Message> MessageOf(const Dict& record) noexcept;
// The text would outlive a temporary record.
std::optional<Message> MessageOf(Dict&& record) = delete;

// The records of a run sorted by what they are, each list in stream order.
struct SplitResults {
  Results data;      // every record that is not a message
  Results info;      // messages below Warning (Empty, Info)
  Results warnings;  // messages of severity Warning, such as "no such file(s)"
  Results errors;    // messages of severity Failed and above
};

// Moves the records into a SplitResults, by MessageOf and its severity:
//     p4::SplitResults split = p4::SplitMessages(std::move(*records));
//     for (const p4::Dict& e : split.errors) std::cerr << p4::MessageOf(e)->text;
DEPOTDUMP_API SplitResults SplitMessages(Results results);

// Numbered fields: some commands (describe, filelog, changes -l, ...) give
// the items of a list as keys that end in their index: depotFile0,
// depotFile1, ..., and filelog's per-revision lists two indexes, how0,0,
// how0,1, how1,0, .... These helpers gather copies of such values; the
// record itself is not changed.
//
// The rule: the keys of base name B and index i are B followed by i in
// decimal without leading zeros ("B0", "B12"; "B01" is not index 1), and in
// the two-level form B, i, a comma and j ("B1,0"). Indexes run up to
// 999,999,999. Limits:
//  - a base name that ends in a digit is ambiguous: "B10" is index 10 of "B"
//    and index 0 of "B1"; each helper reads only the keys built from the base
//    it is given, so asking for "B" can take keys that belong to "B1";
//  - likewise, keys that are names rather than lists, such as fstat's
//    "attr-NAME" for an attribute NAME that ends in a digit ("attr-tag0"),
//    are taken as numbered fields of "attr-tag" if that base is asked for;
//  - the key B itself (no index) is never taken.

// The values of B0, B1, ... in index order, up to the first index missing.
DEPOTDUMP_API List NumberedValues(const Dict& record, std::string_view base);
// One List per index i from 0 to the highest i for which "Bi,0" is present,
// holding the values of "Bi,0", "Bi,1", ... up to the first j missing; an i
// without "Bi,0" (a revision with no integration, say) gives an empty List.
// The result ends at the highest such i, so it can be shorter than the list
// of revisions. Only indexes below the record's number of entries count,
// which bounds the result by the record's size (a record from `p4` has keys
// of its own for every index).
DEPOTDUMP_API List NumberedValues2(const Dict& record, std::string_view base);

// ---------------------------------------------------------------------------
// Runner

// Connection settings. An empty string means "not set".
struct Settings {
  std::string port{};    // passed as "-p" PORT
  std::string user{};    // passed as "-u" USER
  std::string client{};  // passed as "-c" CLIENT
};

struct [[nodiscard]] RunResult {
  // Absent when `p4` wrote anything on standard error (then `err` holds
  // exactly those bytes) and the run was not stopped; otherwise the records
  // decoded, possibly none.
  std::optional<Results> results;
  Error err;
};

// The run was stopped through RunOptions::stopToken. Text "canceled".
extern DEPOTDUMP_API const Error ErrCanceled;
// The run outlasted RunOptions::timeLimit. Text "timed out".
extern DEPOTDUMP_API const Error ErrTimeout;

// How a run is fed and when it is cut short. The defaults give the plain run:
// standard input from /dev/null, no time limit, no way to stop it.
//
//     auto [records, err] = client.Run({"change", "-i"}, {.input = form});
struct RunOptions {
  // Bytes for `p4`'s standard input, written through a pipe while its output
  // is read, so that no amount of input and output together can deadlock;
  // the pipe is closed once all of it is written. Absent: /dev/null. When
  // `p4` ends or closes its standard input before reading everything, the
  // rest is dropped, and that alone is no error.
  std::optional<std::string> input{};
  // How long the run may take, counted from the call; zero or less is no
  // limit. A run that outlasts it is stopped and gives ErrTimeout.
  std::chrono::milliseconds timeLimit{0};
  // A stop requested through this token (from any thread) stops the run and
  // gives ErrCanceled; one requested before the call starts no `p4` at all.
  std::stop_token stopToken{};
};

// Called by Stream with each record, which it may keep; returns whether the
// run is to go on.
using RecordCallback = std::function<bool(Dict record)>;

// A `p4` client with fixed connection settings. Immutable once made.
class DEPOTDUMP_API P4 {
 public:
  const std::string& port() const noexcept { return settings_.port; }
  const std::string& user() const noexcept { return settings_.user; }
  const std::string& client() const noexcept { return settings_.client; }

  // Runs `p4 -G [-p PORT] [-u USER] [-c CLIENT] ARGS...`, found on "PATH",
  // with standard input from /dev/null; waits until it has ended and both of
  // its output streams are closed. The error is, by precedence: the text
  // `p4` wrote on standard error; else a failure to start or wait for `p4`,
  // or its exit status or signal ("exit status 1", "signal: killed"); else
  // the first decode error; else none. The records may be placed in the
  // storage of the captured output, which then lives as long as the last of
  // them (see Unmarshal).
  //
  // Threads: any number of threads may call Run at once, on one P4 or on
  // several; each call starts its own `p4`, owns its own pipes and buffers,
  // and shares nothing with the others. The child receives only descriptors
  // 0, 1 and 2, so descriptors other threads open meanwhile never leak into
  // it. Run reads "PATH" and the environment when it starts `p4`: as for any
  // use of the environment, no thread may change it (setenv, putenv) while
  // Run is running. Run blocks its caller until `p4` has ended; it uses no
  // signals and never touches the caller's signal dispositions. `p4` starts
  // with no signal blocked and SIGPIPE at its default action; other signals
  // the caller ignores stay ignored in it. SIGCHLD must not be ignored
  // (SIG_IGN, or SA_NOCLDWAIT) while Run runs: the kernel then reaps `p4`
  // itself, its exit status is lost, and Run reports "wait: no child
  // processes" instead.
  RunResult Run(std::span<const std::string> args) const;
  RunResult Run(std::initializer_list<std::string_view> args) const;

  // Run with options. Without a stop it behaves as Run above, but for the
  // standard input. Stopping (a requested stop, a passed time limit) ends
  // `p4`: its pipes are closed, it gets SIGTERM, and SIGKILL if it has not
  // ended a second later; it is reaped, and processes it left in the
  // background holding its pipes are not waited for. The result is then the
  // complete records `p4` wrote before the stop (what its pipes hold then is
  // still read), with ErrCanceled or ErrTimeout, which come first in the
  // precedence.
  //
  // While input is written, SIGPIPE is blocked in the calling thread for the
  // moment of each write; a SIGPIPE the write raises is taken back, so none
  // reaches the process or stays pending.
  RunResult Run(std::span<const std::string> args, const RunOptions& options) const;
  RunResult Run(std::initializer_list<std::string_view> args, const RunOptions& options) const;

  // Runs `p4` as Run does, calling onRecord with each record, in stream
  // order, as soon as its bytes have arrived, while `p4` still runs:
  //
  //     p4::Error err = client.Stream({"fstat", "//depot/..."}, [&](p4::Dict r) {
  //       use(r);
  //       return true;  // false stops the run
  //     });
  //
  // onRecord gets exactly the records Run would return had `p4` written
  // nothing on standard error, and the error is Run's, by the same
  // precedence, with one difference: when `p4` writes on standard error, Run
  // returns no records, while Stream has passed the records of standard
  // output as they came; the error is that text in both.
  //
  // Memory: only complete records are decoded, and each is placed in
  // storage of its own, so a record kept holds nothing else alive. Stream
  // holds one read's worth of output (a few hundred KiB) plus the record
  // being decoded, however long the output; a record larger than a read is
  // held whole.
  //
  // Stopping: when onRecord returns false, `p4` is stopped as for a stop
  // above, and the call returns the error known at that moment (standard
  // error text, an exit status of a `p4` that had already ended), or none;
  // the signal that ends `p4` is not reported. A requested stop or a passed
  // time limit gives ErrCanceled or ErrTimeout, first in the precedence.
  // onRecord is called on the calling thread; an exception it throws ends
  // `p4` as a stop does and is passed on.
  Error Stream(std::span<const std::string> args, const RecordCallback& onRecord,
               const RunOptions& options = {}) const;
  Error Stream(std::initializer_list<std::string_view> args, const RecordCallback& onRecord,
               const RunOptions& options = {}) const;

 private:
  friend P4 NewP4();
  friend P4 NewP4(Settings settings);
  explicit P4(Settings settings) : settings_(std::move(settings)) {}
  Settings settings_;
};

// A P4 with no settings: `p4` uses its own defaults.
DEPOTDUMP_API P4 NewP4();
// A P4 with the given settings, e.g. NewP4({.port = "perforce:1666"}).
DEPOTDUMP_API P4 NewP4(Settings settings);

}  // namespace p4

#endif  // DEPOTDUMP_P4_H

// SPDX-License-Identifier: MIT
#include "render.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace depotdump {
namespace {

using p4::Kind;

// Appends to a string through a raw pointer, into room made beforehand by
// reserve(). The string is kept sized a step ahead of the text written, and
// is cut back to the text when the Writer ends.
class Writer {
 public:
  explicit Writer(std::string& out) noexcept
      : out_(out), pos_(out.data() + out.size()), end_(pos_) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { out_.resize(used()); }

  // Makes room for at least n more bytes.
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
  }
  // Allocates for a text of `total` bytes at once, when it is more than the
  // string holds.
  void expect(std::size_t total) {
    if (total <= out_.capacity()) return;
    std::size_t at = used();
    out_.resize(at);
    out_.reserve(total);
    pos_ = end_ = out_.data() + at;
  }

  // The writes below write without checking: reserve() must have made room
  // for them (checked by assert in Debug builds).
  void put(char c) noexcept {
    assert(hasRoom(1));
    *pos_++ = c;
  }
  void put(const void* bytes, std::size_t n) noexcept {
    assert(hasRoom(n));
    std::memcpy(pos_, bytes, n);
    pos_ += n;
  }
  // Copies 16 bytes and keeps the first n: a fixed-size copy compiles to two
  // moves, where a copy of n bytes would call memcpy.
  void putFrom16(const void* bytes, std::size_t n) noexcept {
    assert(n <= 16 && hasRoom(16));
    std::memcpy(pos_, bytes, 16);
    pos_ += n;
  }
  // For writing through the pointer: up to `room` bytes, then advanceTo.
  char* cursor(std::size_t room) noexcept {
    assert(hasRoom(room));
    (void)room;
    return pos_;
  }
  void advanceTo(char* end) noexcept {
    assert(end >= pos_ && end <= end_);
    pos_ = end;
  }

  std::size_t used() const noexcept { return static_cast<std::size_t>(pos_ - out_.data()); }

 private:
  bool hasRoom(std::size_t n) const noexcept { return static_cast<std::size_t>(end_ - pos_) >= n; }

  void grow(std::size_t n) {
    // Zeroing the room a step at a time keeps it cached until it is written.
    constexpr std::size_t kMinStep = 256, kMaxStep = 256 << 10;
    std::size_t at = used();
    std::size_t target = at + std::max(n, std::clamp(at, kMinStep, kMaxStep));
    out_.resize(at);
    if (target > out_.capacity()) out_.reserve(std::max(target, 2 * out_.capacity()));
    out_.resize(target);
    pos_ = out_.data() + at;
    end_ = out_.data() + target;
  }

  std::string& out_;
  char* pos_;
  char* end_;
};

// Room enough for the text of any none, int32 or float64.
constexpr std::size_t kNumberRoom = 32;

char* writeDecimal(char* p, std::int32_t i) noexcept { return std::to_chars(p, p + 11, i).ptr; }

// The shortest round-trip significand d1.d2...dn x 10^exponent of a finite,
// non-zero magnitude, with d1 and dn not zero.
struct Decimal {
  char digits[17];
  int count = 0;
  int exponent = 0;
};

Decimal shortestDecimal(double magnitude) {
  // Scientific form without a precision gives the shortest round-trip digits:
  // "d[.ddd]e[+-]XX".
  char text[32];
  const char* end =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  Decimal d;
  const char* p = text;
  for (; p != end && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  bool negative = p + 1 < end && p[1] == '-';
  int magnitudeOfExponent = 0;
  for (p += 2; p < end; ++p) magnitudeOfExponent = magnitudeOfExponent * 10 + (*p - '0');
  d.exponent = negative ? -magnitudeOfExponent : magnitudeOfExponent;
  return d;
}

char* copyBytes(char* p, const char* bytes, int n) noexcept {
  std::memcpy(p, bytes, static_cast<std::size_t>(n));
  return p + n;
}

char* fillZeros(char* p, int n) noexcept {
  std::memset(p, '0', static_cast<std::size_t>(n));
  return p + n;
}

char* writeExponentForm(char* p, const Decimal& d) noexcept {
  *p++ = d.digits[0];
  if (d.count > 1) {
    *p++ = '.';
    p = copyBytes(p, d.digits + 1, d.count - 1);
  }
  *p++ = 'e';
  *p++ = d.exponent < 0 ? '-' : '+';
  int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
  if (magnitude < 10) *p++ = '0';
  return writeDecimal(p, magnitude);
}

char* writeFixedForm(char* p, const Decimal& d) noexcept {
  if (d.exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    p = fillZeros(p, -d.exponent - 1);
    return copyBytes(p, d.digits, d.count);
  }
  int integerDigits = d.exponent + 1;
  if (d.count <= integerDigits) {
    p = copyBytes(p, d.digits, d.count);
    return fillZeros(p, integerDigits - d.count);
  }
  p = copyBytes(p, d.digits, integerDigits);
  *p++ = '.';
  return copyBytes(p, d.digits + integerDigits, d.count - integerDigits);
}

// At most 24 bytes: "-1.2345678901234567e-308".
char* writeFloat64(char* p, double v) {
  if (std::isnan(v)) return copyBytes(p, "NaN", 3);
  if (std::isinf(v)) return copyBytes(p, v > 0 ? "+Inf" : "-Inf", 4);
  if (std::signbit(v)) *p++ = '-';
  if (v == 0) {
    *p++ = '0';
    return p;
  }
  Decimal d = shortestDecimal(std::fabs(v));
  if (d.exponent < -4 || d.exponent >= 6) return writeExponentForm(p, d);
  return writeFixedForm(p, d);
}

// Position of each kind in the key order.
std::uint32_t keyRank(Kind kind) noexcept {
  switch (kind) {
    case Kind::none:
      return 0;
    case Kind::float64:
      return 1;
    case Kind::int32:
      return 2;
    case Kind::string:
      return 3;
    case Kind::list:
      return 4;
    case Kind::dict:
      return 5;
  }
  return 6;
}

template <class T>
int threeWay(T a, T b) noexcept {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareFloatKeys(double a, double b) noexcept {
  bool aNaN = std::isnan(a);
  bool bNaN = std::isnan(b);
  if (aNaN || bNaN) return static_cast<int>(bNaN) - static_cast<int>(aNaN);
  return threeWay(a, b);
}

int compareBytes(std::string_view a, std::string_view b) noexcept {
  std::size_t common = std::min(a.size(), b.size());
  // memcmp compares as unsigned char, so 0x80 and above sort after ASCII.
  int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? -1 : 1;
  return threeWay(a.size(), b.size());
}

// One entry of a Dict being sorted: a pointer to it, with its key's kind rank
// and, for a string key, its first 8 bytes as a big-endian number (zero
// bytes after a shorter key), which settle most comparisons without touching
// the entries.
struct SortItem {
  std::uint64_t prefix;
  const p4::DictEntry* entry;
  std::uint32_t rank;
};

std::uint64_t loadBigEndian64(const void* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return __builtin_bswap64(word);
}

// The first 8 bytes of a string, zero bytes after a shorter one: a short
// string is held in its Value, with zeros after it, and a longer one has
// more than 8 bytes.
std::uint64_t stringPrefix(std::string_view key) noexcept { return loadBigEndian64(key.data()); }

void fillSortItem(SortItem& item, const p4::DictEntry& e) noexcept {
  Kind kind = e.key.kind();
  item.prefix = kind == Kind::string ? stringPrefix(e.key.asString()) : 0;
  item.entry = &e;
  item.rank = keyRank(kind);
}

bool sortsBefore(const SortItem& a, const SortItem& b) noexcept {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  int c = compareKeys(a.entry->key, b.entry->key);
  // Ties (NaN keys, container keys) keep the Dict's own order, so that
  // rendering one Dict twice gives the same text.
  return c != 0 ? c < 0 : std::less<>()(a.entry, b.entry);
}

// Records are small: insertion sort beats std::sort's set-up up to here.
constexpr std::size_t kInsertionSortMax = 16;

void insertionSort(SortItem* first, SortItem* last) noexcept {
  for (SortItem* i = first + 1; i < last; ++i) {
    SortItem moving = *i;
    SortItem* j = i;
    for (; j != first && sortsBefore(moving, j[-1]); --j) *j = j[-1];
    *j = moving;
  }
}

void sortItems(SortItem* first, SortItem* last) {
  if (static_cast<std::size_t>(last - first) <= kInsertionSortMax)
    insertionSort(first, last);
  else
    std::sort(first, last, sortsBefore);
}

// A short string is copied with all 16 bytes of its Value.
std::size_t roomFor(std::string_view s) noexcept { return std::max<std::size_t>(s.size(), 16); }

// The room writeScalar needs for a value; none for a List or Dict, which
// make their own.
std::size_t roomFor(const p4::Value& v) noexcept {
  if (v.isString()) return roomFor(v.asString());
  return v.isContainer() ? 0 : kNumberRoom;
}

void writeNumberOrNone(Writer& w, const p4::Value& v) {
  switch (v.kind()) {
    case Kind::int32:
      w.advanceTo(writeDecimal(w.cursor(kNumberRoom), v.asInt32()));
      return;
    case Kind::float64:
      w.advanceTo(writeFloat64(w.cursor(kNumberRoom), v.asFloat64()));
      return;
    default:
      w.put("<nil>", 5);
      return;
  }
}

// Writes a string of a Value into roomFor(s) bytes; a short one is copied
// with the 16 readable bytes of its Value.
inline void writeString(Writer& w, std::string_view s) noexcept {
  if (s.size() <= p4::Value::kInlineCapacity)
    w.putFrom16(s.data(), s.size());
  else
    w.put(s.data(), s.size());
}

// Writes a value that is neither a List nor a Dict into roomFor(v) bytes.
// Strings, nearly all of what records hold, are written in line.
inline void writeScalar(Writer& w, const p4::Value& v) {
  if (v.isString())
    writeString(w, v.asString());
  else
    writeNumberOrNone(w, v);
}

// Renders nested values without recursion: every open List or Dict is a frame
// on a heap-allocated stack, so nesting depth is bounded by memory only. The
// sorted entries of the open Dicts share one vector, used as a stack. The
// scalars of a List or Dict are written in one loop; only a nested List or
// Dict goes through the frame stack.
class Renderer {
 public:
  explicit Renderer(std::string& out) noexcept : out_(out) {}

  void value(const p4::Value& v) {
    open(v);
    drain();
  }
  void list(const p4::List& l) {
    openList(l);
    drain();
  }
  void dict(const p4::Dict& d) {
    openDict(d);
    drain();
  }
  void results(const p4::Results& records) {
    // After a sample of records, the text so far tells how long the whole
    // will be: one allocation instead of a doubling series of copies.
    constexpr std::size_t kSample = 16;
    std::size_t start = out_.used();
    out_.reserve(1);
    out_.put('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i == kSample) {
        std::size_t perRecord = (out_.used() - start) / kSample + 1;
        out_.expect(start + perRecord * records.size() / 8 * 9 + 2);
      }
      if (i != 0) {
        out_.reserve(1);
        out_.put(' ');
      }
      dict(records[i]);
    }
    out_.reserve(1);
    out_.put(']');
  }

 private:
  struct RenderingContainer {
    const p4::Value* elements;  // a List's elements
    std::size_t sortedAt;       // a Dict's first item in sorted_
    std::size_t next;
    std::size_t count;
    bool isDict;
    bool keyWritten;  // the key of entry `next` is out, its value is due
  };

  void open(const p4::Value& v) {
    switch (v.kind()) {
      case Kind::list:
        openList(v.asList());
        return;
      case Kind::dict:
        openDict(v.asDict());
        return;
      default:
        out_.reserve(roomFor(v));
        writeScalar(out_, v);
        return;
    }
  }

  void openList(const p4::List& l) {
    out_.reserve(2);
    out_.put('[');
    if (l.empty()) {
      out_.put(']');
      return;
    }
    frames_.push_back({l.begin(), 0, 0, l.size(), false, false});
  }

  void openDict(const p4::Dict& d) {
    out_.reserve(5);
    out_.put("map[", 4);
    if (d.empty()) {
      out_.put(']');
      return;
    }
    std::size_t at = sorted_.size();
    std::size_t n = d.size();
    sorted_.resize(at + n);
    SortItem* items = sorted_.data() + at;
    const p4::DictEntry* entries = d.begin();
    for (std::size_t i = 0; i < n; ++i) fillSortItem(items[i], entries[i]);
    sortItems(items, items + n);
    frames_.push_back({nullptr, at, 0, n, true, false});
  }

  void drain() {
    while (!frames_.empty()) {
      RenderingContainer& f = frames_.back();
      if (f.isDict)
        resumeDict(f);
      else
        resumeList(f);
    }
  }

  // Each resume writes on until its frame ends (and pops it) or a nested
  // List or Dict is opened, which may push a frame and so invalidate `f`:
  // the frame is updated before that.
  void resumeList(RenderingContainer& f) {
    const p4::Value* elements = f.elements;
    for (std::size_t i = f.next; i < f.count; ++i) {
      const p4::Value& v = elements[i];
      out_.reserve(1 + roomFor(v));
      if (i != 0) out_.put(' ');
      if (v.isContainer()) {
        f.next = i + 1;
        open(v);
        return;
      }
      writeScalar(out_, v);
    }
    out_.reserve(1);
    out_.put(']');
    frames_.pop_back();
  }

  void resumeDict(RenderingContainer& f) {
    const SortItem* items = sorted_.data() + f.sortedAt;
    bool keyWritten = f.keyWritten;
    for (std::size_t i = f.next; i < f.count; ++i, keyWritten = false) {
      const p4::DictEntry& e = *items[i].entry;
      if (!keyWritten && e.key.isString() && e.value.isString()) {
        // Nearly every pair: both strings are read before anything is
        // written, as the writes could alias them for all the compiler knows.
        std::string_view key = e.key.asString(), value = e.value.asString();
        out_.reserve(2 + roomFor(key) + roomFor(value));
        if (i != 0) out_.put(' ');
        writeString(out_, key);
        out_.put(':');
        writeString(out_, value);
        continue;
      }
      out_.reserve(2 + roomFor(e.key) + roomFor(e.value));
      if (!keyWritten) {
        if (i != 0) out_.put(' ');
        if (e.key.isContainer()) {
          f.next = i;
          f.keyWritten = true;
          open(e.key);
          return;
        }
        writeScalar(out_, e.key);
      }
      out_.put(':');
      if (e.value.isContainer()) {
        f.next = i + 1;
        f.keyWritten = false;
        open(e.value);
        return;
      }
      writeScalar(out_, e.value);
    }
    out_.reserve(1);
    out_.put(']');
    sorted_.resize(f.sortedAt);
    frames_.pop_back();
  }

  Writer out_;
  std::vector<RenderingContainer> frames_;
  std::vector<SortItem> sorted_;
};

}  // namespace

void render(std::string& out, const p4::Value& value) { Renderer(out).value(value); }
void render(std::string& out, const p4::List& list) { Renderer(out).list(list); }
void render(std::string& out, const p4::Dict& dict) { Renderer(out).dict(dict); }

void render(std::string& out, const p4::Results& results) { Renderer(out).results(results); }

void render(std::string& out, const std::optional<p4::Results>& results) {
  if (results)
    render(out, *results);
  else
    out += "[]";
}

void render(std::string& out, const p4::Error& error) { out += error.text(); }

int compareKeys(const p4::Value& a, const p4::Value& b) noexcept {
  int byKind = threeWay(keyRank(a.kind()), keyRank(b.kind()));
  if (byKind != 0) return byKind;
  switch (a.kind()) {
    case p4::Kind::float64:
      return compareFloatKeys(a.asFloat64(), b.asFloat64());
    case p4::Kind::int32:
      return threeWay(a.asInt32(), b.asInt32());
    case p4::Kind::string:
      return compareBytes(a.asString(), b.asString());
    case p4::Kind::none:
    case p4::Kind::list:
    case p4::Kind::dict:
      return 0;
  }
  return 0;
}

}  // namespace depotdump

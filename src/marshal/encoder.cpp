// SPDX-License-Identifier: MIT
// The marshal encoder.
//
// Encoding takes two passes over the value, both without recursion: the
// first checks that the decoder would accept the result and adds up its
// length, the second writes the bytes into space sized once. A refused value
// therefore leaves the caller's string exactly as it was.
#include <depotdump/error.h>
#include <depotdump/marshal.h>
#include <depotdump/value.h>

#include <cstdint>
#include <cstring>

#include "marshal_format.h"
#include "small_stack.h"
#include "values/value_access.h"

namespace p4 {
namespace detail {
namespace {

// An open List (elements) or Dict (entries), and the next item to visit.
struct EncodingContainer {
  const Value* elements;
  const DictEntry* entries;
  std::size_t at;
  std::size_t size;
};

// The open containers, the first few without any allocation.
using ContainerStack = SmallStack<EncodingContainer, 32>;

// The type code a Value with this tag is written with.
constexpr unsigned char codeOfTag(std::uint8_t tag) noexcept {
  switch (tag) {
    case kTagInt32:
      return codeInt;
    case kTagFloat64:
      return codeFloat;
    case kTagInlineString:
    case kTagOwnedString:
    case kTagBorrowedString:
      return codeString;
    case kTagList:
      return codeList;
    case kTagDict:
      return codeDict;
    default:
      return codeNone;
  }
}

// Bit `tag` is set when Values with that tag may be Dict keys: a shift in
// the hot loop rather than a switch.
constexpr std::uint32_t kKeyTags = [] {
  std::uint32_t bits = 0;
  for (std::uint8_t tag = 0; tag <= kTagDict; ++tag)
    if (mayBeDictKey(codeOfTag(tag))) bits |= std::uint32_t{1} << tag;
  return bits;
}();

bool mayBeKey(const Value& v) noexcept { return ((kKeyTags >> ValueAccess::tag(v)) & 1) != 0; }

// Visits a value in marshal order: each scalar, each container's opening
// (a List with its element count) and each Dict's end. With `check` set,
// refuses what the decoder would refuse before the visitor sees any of it.
template <bool check, class Visitor>
class Walk {
 public:
  explicit Walk(Visitor& visitor) : visitor_(visitor) {}

  Error run(const Value& root) {
    if (Error err = root.isContainer() ? open(root) : scalar(root)) return err;
    return rest();
  }
  Error run(const List& root) {
    if (Error err = openList(root)) return err;
    return rest();
  }
  Error run(const Dict& root) {
    if (Error err = openDict(root)) return err;
    return rest();
  }

 private:
  Error rest() {
    while (!frames_.empty())
      if (Error err = advance(frames_.back())) return err;
    return Error();
  }

  // Visits the innermost container's scalars up to its end, which closes
  // it, or up to a container among them, which it opens.
  Error advance(EncodingContainer& f) {
    if (f.entries != nullptr) {
      while (f.at < f.size) {
        const DictEntry& e = f.entries[f.at++];
        if (check && !mayBeKey(e.key)) return ErrMarshal;
        if (Error err = scalar(e.key)) return err;
        if (e.value.isContainer()) return open(e.value);
        if (Error err = scalar(e.value)) return err;
      }
      visitor_.endDict();
    } else {
      while (f.at < f.size) {
        const Value& v = f.elements[f.at++];
        if (v.isContainer()) return open(v);
        if (Error err = scalar(v)) return err;
      }
    }
    frames_.pop();
    return Error();
  }

  Error scalar(const Value& v) {
    if (check &&
        (ValueAccess::tag(v) == kTagOwnedString || ValueAccess::tag(v) == kTagBorrowedString) &&
        ValueAccess::heapLength(v) > kMaxLength)
      return ErrMarshal;
    visitor_.scalar(v);
    return Error();
  }

  Error open(const Value& v) {
    return ValueAccess::tag(v) == kTagList ? openList(v.asList()) : openDict(v.asDict());
  }

  bool refused(std::size_t n) const noexcept {
    return check && (n > kMaxLength || !mayOpenContainer(frames_.size()));
  }

  Error openList(const List& list) {
    std::size_t n = list.size();
    if (refused(n)) return ErrMarshal;
    visitor_.list(n);
    if (n != 0) frames_.push() = {list.begin(), nullptr, 0, n};
    return Error();
  }

  Error openDict(const Dict& dict) {
    std::size_t n = dict.size();
    if (refused(n)) return ErrMarshal;
    visitor_.dict();
    if (n == 0)
      visitor_.endDict();
    else
      frames_.push() = {nullptr, dict.begin(), 0, n};
    return Error();
  }

  Visitor& visitor_;
  ContainerStack frames_;
};

// Adds up the encoded length.
struct Measure {
  std::size_t bytes = 0;

  void scalar(const Value& v) noexcept {
    switch (ValueAccess::tag(v)) {
      case kTagInt32:
        bytes += kCodeBytes + kInt32Bytes;
        break;
      case kTagFloat64:
        bytes += kCodeBytes + kFloat64Bytes;
        break;
      case kTagInlineString:
        bytes += kCodeBytes + kLengthBytes + ValueAccess::inlineLength(v);
        break;
      case kTagOwnedString:
      case kTagBorrowedString:
        bytes += kCodeBytes + kLengthBytes + ValueAccess::heapLength(v);
        break;
      default:
        bytes += kCodeBytes;
    }
  }
  void list(std::size_t) noexcept { bytes += kCodeBytes + kLengthBytes; }
  void dict() noexcept { bytes += kCodeBytes; }
  void endDict() noexcept { bytes += kCodeBytes; }
};

// Writes the bytes into space the measure has sized, plus kSlack bytes
// beyond it: short items are stored with fixed-size copies that may run past
// their end (the target is little-endian, see value_access.h).
constexpr std::size_t kSlack = 16;

struct Write {
  char* at;

  void byte(char c) noexcept { *at++ = c; }
  // A code and a 32-bit field, stored as one 8-byte word.
  void codeAnd32(char code, std::uint32_t n) noexcept {
    static_assert(kCodeBytes == 1 && kInt32Bytes == 4 && kLengthBytes == 4);
    std::uint64_t word = static_cast<unsigned char>(code) | (std::uint64_t{n} << 8);
    std::memcpy(at, &word, 8);
    at += kCodeBytes + kLengthBytes;
  }
  void scalar(const Value& v) noexcept {
    const unsigned char* raw = ValueAccess::raw(v);
    switch (ValueAccess::tag(v)) {
      case kTagInt32: {
        std::uint32_t i;
        std::memcpy(&i, raw, 4);
        codeAnd32(codeInt, i);
        break;
      }
      case kTagFloat64:
        byte(codeFloat);
        std::memcpy(at, raw, kFloat64Bytes);
        at += kFloat64Bytes;
        break;
      case kTagInlineString: {
        std::size_t n = ValueAccess::inlineLength(v);
        codeAnd32(codeString, static_cast<std::uint32_t>(n));
        std::memcpy(at, raw, 16);
        at += n;
        break;
      }
      case kTagOwnedString:
      case kTagBorrowedString: {
        std::size_t n = ValueAccess::heapLength(v);
        codeAnd32(codeString, static_cast<std::uint32_t>(n));
        std::memcpy(at, ValueAccess::heapPointer(v), n);
        at += n;
        break;
      }
      default:
        byte(codeNone);
    }
  }
  void list(std::size_t n) noexcept { codeAnd32(codeList, static_cast<std::uint32_t>(n)); }
  void dict() noexcept { byte(codeDict); }
  void endDict() noexcept { byte(codeStop); }
};

template <class Root>
Error appendMarshal(const Root& root, std::string& out) {
  Measure measure;
  Walk<true, Measure> sizing(measure);
  if (Error err = sizing.run(root)) return err;

  std::size_t start = out.size();
  out.resize(start + measure.bytes + kSlack);
  Write write{out.data() + start};
  Walk<false, Write> writing(write);
  (void)writing.run(root);  // cannot fail once checked
  out.resize(start + measure.bytes);
  return Error();
}

template <class Root>
MarshalResult marshal(const Root& root) {
  MarshalResult result;
  result.err = appendMarshal(root, result.bytes);
  return result;
}

}  // namespace
}  // namespace detail

Error MarshalAppend(const Value& value, std::string& out) {
  return detail::appendMarshal(value, out);
}
Error MarshalAppend(const List& list, std::string& out) { return detail::appendMarshal(list, out); }
Error MarshalAppend(const Dict& dict, std::string& out) { return detail::appendMarshal(dict, out); }
MarshalResult Marshal(const Value& value) { return detail::marshal(value); }
MarshalResult Marshal(const List& list) { return detail::marshal(list); }
MarshalResult Marshal(const Dict& dict) { return detail::marshal(dict); }

}  // namespace p4

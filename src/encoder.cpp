// The marshal encoder.
//
// Encoding takes two passes over the value, both without recursion: the
// first checks that the decoder would accept the result and adds up its
// length, the second writes the bytes into space sized once. A refused value
// therefore leaves the caller's string exactly as it was.
#include <depotdump/p4.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "error_constant.h"
#include "value_layout.h"

namespace p4 {

namespace {
constinit const detail::ErrorRep marshalRep{-1, 26, "value cannot be marshalled"};
}  // namespace

constinit const Error ErrMarshal = detail::ErrorConstant::of(marshalRep);

namespace detail {
namespace {

using VA = ValueAccess;

constexpr std::size_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// An open List or Dict: its items are the elements of a List, or the keys
// and values of a Dict taken alternately.
struct Frame {
  const Value* elements;
  const DictEntry* entries;
  std::size_t at;
  std::size_t items;

  bool done() const noexcept { return at == items; }
  bool keyDue() const noexcept { return entries != nullptr && at % 2 == 0; }
  const Value& next() noexcept {
    std::size_t i = at++;
    if (entries == nullptr) return elements[i];
    return i % 2 == 0 ? entries[i / 2].key : entries[i / 2].value;
  }
  bool isDict() const noexcept { return entries != nullptr; }
};

// The open containers, the first few without any allocation.
class FrameStack {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Frame& top() noexcept { return size_ <= kInline ? inline_[size_ - 1] : spill_.back(); }
  void push(const Frame& f) {
    if (size_ < kInline)
      inline_[size_] = f;
    else
      spill_.push_back(f);
    ++size_;
  }
  void pop() noexcept {
    if (size_ > kInline) spill_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInline = 32;
  Frame inline_[kInline];
  std::vector<Frame> spill_;
  std::size_t size_ = 0;
};

// Visits a value in marshal order: each scalar, each container's opening
// (with its element or entry count) and each Dict's end. With `check` set,
// refuses what the decoder would refuse before the visitor sees it.
template <bool check, class Visitor>
class Walk {
 public:
  explicit Walk(Visitor& visitor) : visitor_(visitor) {}

  Error value(const Value& root) {
    if (Error err = item(root, false)) return err;
    return rest();
  }
  Error list(const List& root) {
    if (Error err = openList(root)) return err;
    return rest();
  }
  Error dict(const Dict& root) {
    if (Error err = openDict(root)) return err;
    return rest();
  }

 private:
  // Everything after the first item: the open containers, innermost first.
  Error rest() {
    while (!frames_.empty()) {
      Frame& f = frames_.top();
      if (f.done()) {
        if (f.isDict()) visitor_.endDict();
        frames_.pop();
        continue;
      }
      bool isKey = f.keyDue();
      if (Error err = item(f.next(), isKey)) return err;
    }
    return Error();
  }

  Error item(const Value& v, bool isKey) {
    switch (VA::tag(v)) {
      case kTagList:
        if (check && isKey) return ErrMarshal;
        return openList(v.asList());
      case kTagDict:
        if (check && isKey) return ErrMarshal;
        return openDict(v.asDict());
      case kTagOwnedString:
      case kTagBorrowedString:
        if (check && VA::heapLength(v) > kMaxLength) return ErrMarshal;
        visitor_.scalar(v);
        return Error();
      default:
        visitor_.scalar(v);
        return Error();
    }
  }

  Error openList(const List& list) {
    std::size_t n = list.size();
    if (check && (n > kMaxLength || frames_.size() >= static_cast<std::size_t>(maxNestingDepth)))
      return ErrMarshal;
    visitor_.list(n);
    if (n != 0) frames_.push({list.begin(), nullptr, 0, n});
    return Error();
  }

  Error openDict(const Dict& dict) {
    std::size_t n = dict.size();
    if (check && (n > kMaxLength || frames_.size() >= static_cast<std::size_t>(maxNestingDepth)))
      return ErrMarshal;
    visitor_.dict();
    if (n == 0)
      visitor_.endDict();
    else
      frames_.push({nullptr, dict.begin(), 0, 2 * n});
    return Error();
  }

  Visitor& visitor_;
  FrameStack frames_;
};

// Adds up the encoded length.
struct Measure {
  std::size_t bytes = 0;

  void scalar(const Value& v) noexcept {
    switch (VA::tag(v)) {
      case kTagInt32:
        bytes += 5;
        break;
      case kTagFloat64:
        bytes += 9;
        break;
      case kTagInlineString:
        bytes += 5 + VA::raw(v)[14];
        break;
      case kTagOwnedString:
      case kTagBorrowedString:
        bytes += 5 + VA::heapLength(v);
        break;
      default:
        bytes += 1;
    }
  }
  void list(std::size_t) noexcept { bytes += 5; }
  void dict() noexcept { bytes += 1; }
  void endDict() noexcept { bytes += 1; }
};

// Writes the bytes into space the measure has sized.
struct Write {
  char* at;

  void byte(char c) noexcept { *at++ = c; }
  void le32(std::uint32_t n) noexcept {
    std::memcpy(at, &n, 4);  // the target is little-endian (value_layout.h)
    at += 4;
  }
  void scalar(const Value& v) noexcept {
    switch (VA::tag(v)) {
      case kTagInt32:
        byte(codeInt);
        std::memcpy(at, VA::raw(v), 4);
        at += 4;
        break;
      case kTagFloat64:
        byte(codeFloat);
        std::memcpy(at, VA::raw(v), 8);
        at += 8;
        break;
      case kTagInlineString:
      case kTagOwnedString:
      case kTagBorrowedString: {
        std::string_view s = stringBytes(v);
        byte(codeString);
        le32(static_cast<std::uint32_t>(s.size()));
        if (!s.empty()) std::memcpy(at, s.data(), s.size());
        at += s.size();
        break;
      }
      default:
        byte(codeNone);
    }
  }
  void list(std::size_t n) noexcept {
    byte(codeList);
    le32(static_cast<std::uint32_t>(n));
  }
  void dict() noexcept { byte(codeDict); }
  void endDict() noexcept { byte(codeStop); }
};

template <class Root, class W>
Error walkRoot(W& walk, const Root& root) {
  if constexpr (std::is_same_v<Root, Dict>)
    return walk.dict(root);
  else if constexpr (std::is_same_v<Root, List>)
    return walk.list(root);
  else
    return walk.value(root);
}

template <class Root>
Error appendMarshal(const Root& root, std::string& out) {
  Measure measure;
  Walk<true, Measure> sizing(measure);
  if (Error err = walkRoot(sizing, root)) return err;

  std::size_t start = out.size();
  out.resize(start + measure.bytes);
  Write write{out.data() + start};
  Walk<false, Write> writing(write);
  (void)walkRoot(writing, root);  // cannot fail once checked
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

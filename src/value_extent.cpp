// ValueExtent: a scan that follows the decoder's rules without building values.
#include "value_extent.h"

#include <depotdump/p4.h>

#include <cstring>

namespace p4::detail {
namespace {

std::int32_t le32At(std::string_view bytes, std::size_t at) noexcept {
  std::int32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

bool isContainer(unsigned char code) noexcept {
  return code == codeTuple || code == codeList || code == codeDict;
}

}  // namespace

// The length of the scalar starting at pos_ with `code`.
ValueExtent::Step ValueExtent::scalar(std::string_view bytes, unsigned char code,
                                      std::size_t& length) const {
  // A length includes the code byte: a string with n = 3 takes 1 + 4 + 3 = 8 bytes, and with 6 of
  // them present the result is needMore. A negative length fails without waiting for more.
  const std::size_t left = bytes.size() - pos_;
  switch (static_cast<char>(code)) {
    case codeString:
    case codeTString:
    case codeUnicode: {
      if (left < 5) return Step::needMore;
      std::int32_t n = le32At(bytes, pos_ + 1);
      if (n < 0) return Step::fails;
      length = 5 + static_cast<std::size_t>(n);
      break;
    }
    case codeInt:
    case codeInt2:
      length = 5;
      break;
    case codeFloat:
      length = 9;
      break;
    case codeEnd:
    case codeNone:
      length = 1;
      break;
    default:
      return Step::fails;
  }
  return left < length ? Step::needMore : Step::ok;
}

// Opens the container starting at pos_, as the decoder does: the depth bound
// first, then a List's count.
ValueExtent::Step ValueExtent::open(std::string_view bytes, unsigned char code) {
  // Checked before the count is read, so a List nested too deep fails even when its count has not
  // arrived.
  if (frames_.size() >= static_cast<std::size_t>(maxNestingDepth)) return Step::fails;
  if (code == codeDict) {
    frames_.push_back({true, false, 0});
    pos_ += 1;
    return Step::ok;
  }
  if (bytes.size() - pos_ < 5) return Step::needMore;
  std::int32_t count = le32At(bytes, pos_ + 1);
  if (count < 0) return Step::fails;
  frames_.push_back({false, false, static_cast<std::uint32_t>(count)});
  pos_ += 5;
  return Step::ok;
}

ValueExtent::Step ValueExtent::advance(std::string_view bytes) {
  const std::size_t innermost = frames_.size() - 1;
  Frame& f = frames_[innermost];
  // A full List closes without reading a byte, so this comes before the check for the end of the
  // bytes; a List complete at their end would otherwise wait for more. With 2 elements, remaining
  // goes 2, 1, 0, and the next call closes it.
  if (!f.isDict && f.remaining == 0) {
    frames_.pop_back();
    return Step::ok;
  }
  if (pos_ == bytes.size()) return Step::needMore;
  const auto code = static_cast<unsigned char>(bytes[pos_]);
  if (f.isDict && !f.wantValue) {
    // The stop code counts only where a key is due; in place of a value it reaches scalar and
    // fails.
    if (code == static_cast<unsigned char>(codeStop)) {
      frames_.pop_back();
      pos_ += 1;
      return Step::ok;
    }
    if (isContainer(code)) return Step::fails;  // only scalars serve as keys
  }
  if (isContainer(code)) {
    Step opened = open(bytes, code);
    if (opened != Step::ok) return opened;
    // `f` may have moved with the push.
    Frame& parent = frames_[innermost];
    // The parent is moved on when its child opens, so nothing is left to do for it when the child
    // closes.
    if (parent.isDict)
      parent.wantValue = false;
    else
      --parent.remaining;
    return Step::ok;
  }
  std::size_t length = 0;
  Step read = scalar(bytes, code, length);
  if (read != Step::ok) return read;
  pos_ += length;
  if (f.isDict)
    f.wantValue = !f.wantValue;
  else
    --f.remaining;
  return Step::ok;
}

// True once more bytes cannot change the outcome, whether the value is whole or malformed. pos_
// and frames_ persist between calls, so a later call must pass the same bytes again, with new ones
// only at the end; needMore leaves pos_ at the item that was cut.
bool ValueExtent::settled(std::string_view bytes) {
  if (frames_.empty()) {
    if (pos_ == bytes.size()) return false;
    const auto code = static_cast<unsigned char>(bytes[pos_]);
    if (!isContainer(code)) {
      std::size_t length = 0;
      return scalar(bytes, code, length) != Step::needMore;
    }
    Step opened = open(bytes, code);
    if (opened != Step::ok) return opened == Step::fails;
  }
  while (!frames_.empty()) {
    Step step = advance(bytes);
    if (step == Step::needMore) return false;
    if (step == Step::fails) return true;
  }
  return true;
}

}  // namespace p4::detail

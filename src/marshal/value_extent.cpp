// SPDX-License-Identifier: MIT
// ValueExtent: a scan that follows the decoder's rules without building values.
#include "value_extent.h"

#include "marshal_format.h"

namespace p4::detail {

// The length of the scalar starting at pos_ with `code`.
ValueExtent::Step ValueExtent::scalar(std::string_view bytes, unsigned char code,
                                      std::size_t& length) const {
  // Callers have checked that a byte exists at pos_, so `left` is at least 1.
  const std::size_t left = bytes.size() - pos_;
  switch (scalarKindOf(code)) {
    case ScalarKind::string: {
      if (left < kCodeBytes + kLengthBytes) return Step::needMore;
      std::uint32_t n = loadField(bytes.data() + pos_ + kCodeBytes);
      if (!isValidLength(n)) return Step::fails;
      // The length counts the code and the field too: a string of 3 bytes takes 1 + 4 + 3 = 8, so
      // with 6 at hand the result is needMore.
      length = kCodeBytes + kLengthBytes + n;
      break;
    }
    case ScalarKind::int32:
      length = kCodeBytes + kInt32Bytes;
      break;
    case ScalarKind::float64:
      length = kCodeBytes + kFloat64Bytes;
      break;
    case ScalarKind::none:
      length = kCodeBytes;
      break;
    case ScalarKind::unknown:
      return Step::fails;
  }
  return left < length ? Step::needMore : Step::ok;
}

// Opens the container starting at pos_, as the decoder does: the depth bound
// first, then a List's count.
ValueExtent::Step ValueExtent::open(std::string_view bytes, unsigned char code) {
  if (!mayOpenContainer(frames_.size())) return Step::fails;
  if (code == static_cast<unsigned char>(codeDict)) {
    frames_.push_back({true, false, 0});
    pos_ += kCodeBytes;
    return Step::ok;
  }
  // Nothing is pushed or advanced before the count is whole, so the next call starts again at the
  // same code.
  if (bytes.size() - pos_ < kCodeBytes + kLengthBytes) return Step::needMore;
  std::uint32_t count = loadField(bytes.data() + pos_ + kCodeBytes);
  if (!isValidLength(count)) return Step::fails;
  frames_.push_back({false, false, count});
  pos_ += kCodeBytes + kLengthBytes;
  return Step::ok;
}

ValueExtent::Step ValueExtent::advance(std::string_view bytes) {
  const std::size_t innermost = frames_.size() - 1;
  ScannedContainer& f = frames_[innermost];
  // A finished or empty List closes without reading a byte, so this must precede the end-of-bytes
  // test; otherwise a List ending exactly at the last byte would seem incomplete.
  if (!f.isDict && f.remaining == 0) {
    frames_.pop_back();
    return Step::ok;
  }
  if (pos_ == bytes.size()) return Step::needMore;
  const auto code = static_cast<unsigned char>(bytes[pos_]);
  // '0' closes a Dict only here; where a value is due it reaches scalar() as an unknown code and
  // fails.
  if (f.isDict && !f.wantValue) {
    if (code == static_cast<unsigned char>(codeStop)) {
      frames_.pop_back();
      pos_ += kCodeBytes;
      return Step::ok;
    }
    if (!mayBeDictKey(code)) return Step::fails;
  }
  if (isContainerCode(code)) {
    Step opened = open(bytes, code);
    if (opened != Step::ok) return opened;
    // `f` may have moved with the push.
    ScannedContainer& parent = frames_[innermost];
    // The parent counts the child when it opens, so nothing is left to update when the child's
    // frame is popped.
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

bool ValueExtent::settled(std::string_view bytes) {
  // No open frame means the value has not been entered yet, also when an earlier call lacked a
  // List's count.
  if (frames_.empty()) {
    if (pos_ == bytes.size()) return false;
    const auto code = static_cast<unsigned char>(bytes[pos_]);
    if (!isContainerCode(code)) {
      std::size_t length = 0;
      return scalar(bytes, code, length) != Step::needMore;
    }
    Step opened = open(bytes, code);
    if (opened != Step::ok) return opened == Step::fails;
  }
  // For a List of one none, opening leaves pos_ at 5; with no sixth byte the scan stops there, and
  // a later call resumes from frames_ and pos_.
  while (!frames_.empty()) {
    Step step = advance(bytes);
    if (step == Step::needMore) return false;
    if (step == Step::fails) return true;
  }
  return true;
}

}  // namespace p4::detail

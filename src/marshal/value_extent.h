// SPDX-License-Identifier: MIT
// value_extent.h: how much of a marshal stream settles its next value
// (internal).
#ifndef DEPOTDUMP_VALUE_EXTENT_H
#define DEPOTDUMP_VALUE_EXTENT_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace p4::detail {

// Tells, reading only type codes, lengths and counts, whether the bytes at
// hand settle what decoding the next top-level value gives: they hold the
// whole value, or reach a failure that no later byte can undo (an unknown
// code, a negative length or count, a container as a Dict key, nesting too
// deep). Bytes that end inside the value settle nothing, since the decoder
// takes an end there as the stream's end: only the end of the stream settles
// such a value.
//
// Scanning resumes where it stopped, so a value arriving in many pieces is
// scanned once in all.
class ValueExtent {
 public:
  // `bytes` starts with the value; on every call after the first, it holds
  // the bytes of the previous call with more appended.
  bool settled(std::string_view bytes);
  // Makes ready for the value after a settled one.
  void reset() noexcept {
    frames_.clear();
    pos_ = 0;
  }

 private:
  enum class Step { ok, needMore, fails };
  struct ScannedContainer {
    bool isDict;
    bool wantValue;           // Dicts: a key is read and its value is due
    std::uint32_t remaining;  // Lists: elements still to come
  };
  Step scalar(std::string_view bytes, unsigned char code, std::size_t& length) const;
  Step open(std::string_view bytes, unsigned char code);
  // Steps through the innermost container's elements or pairs.
  Step advance(std::string_view bytes);

  std::vector<ScannedContainer> frames_;
  std::size_t pos_ = 0;  // where the next code is due
};

}  // namespace p4::detail

#endif

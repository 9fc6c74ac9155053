// SPDX-License-Identifier: MIT
// marshal_format.h: the marshal format as this library reads and writes it
// (internal), for the decoder, the scan that tells when a value is complete,
// and the encoder.
//
// A value is a one-byte type code followed by what that code announces:
//  - a string ('s', 't', 'u'): a length field, then that many bytes;
//  - an int32 ('i', 'c'): 4 bytes; a float64 ('g'): 8 bytes;
//  - none ('N', and the byte 0): nothing;
//  - a List ('[', and a Tuple '(' read as one): a count field, then that
//    many values;
//  - a Dict ('{'): key and value pairs up to the code '0' where a key is due.
// Every multi-byte field is little-endian. Length and count fields hold at
// most kMaxLength; read as int32, a larger one is negative and invalid.
#ifndef DEPOTDUMP_MARSHAL_FORMAT_H
#define DEPOTDUMP_MARSHAL_FORMAT_H

#include <depotdump/marshal.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace p4 {

// Marshal type codes.
inline constexpr char codeEnd = 0x00;
inline constexpr char codeNone = 'N';
inline constexpr char codeInt = 'i';
inline constexpr char codeInt2 = 'c';
inline constexpr char codeFloat = 'g';
inline constexpr char codeString = 's';
inline constexpr char codeTString = 't';
inline constexpr char codeUnicode = 'u';
inline constexpr char codeTuple = '(';
inline constexpr char codeList = '[';
inline constexpr char codeDict = '{';
inline constexpr char codeStop = '0';

}  // namespace p4

namespace p4::detail {

static_assert(std::endian::native == std::endian::little,
              "fields are loaded and stored as native integers");

inline constexpr std::size_t kCodeBytes = 1;
inline constexpr std::size_t kInt32Bytes = 4;
inline constexpr std::size_t kFloat64Bytes = 8;
// The field in front of a string's bytes and of a List's values.
inline constexpr std::size_t kLengthBytes = 4;
// The longest string and the largest List count the format can carry.
inline constexpr std::size_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// What a scalar code announces; `unknown` for containers, '0' and every
// code the format does not define.
enum class ScalarKind : std::uint8_t { unknown, none, int32, float64, string };

constexpr ScalarKind scalarKindOf(unsigned char code) noexcept {
  switch (static_cast<char>(code)) {
    case codeEnd:
    case codeNone:
      return ScalarKind::none;
    case codeInt:
    case codeInt2:
      return ScalarKind::int32;
    case codeFloat:
      return ScalarKind::float64;
    case codeString:
    case codeTString:
    case codeUnicode:
      return ScalarKind::string;
    default:
      return ScalarKind::unknown;
  }
}

constexpr bool isContainerCode(unsigned char code) noexcept {
  return code == static_cast<unsigned char>(codeTuple) ||
         code == static_cast<unsigned char>(codeList) ||
         code == static_cast<unsigned char>(codeDict);
}

// Only scalars serve as Dict keys: a container where a key is due is
// invalid data.
constexpr bool mayBeDictKey(unsigned char code) noexcept { return !isContainerCode(code); }

// Opening a container inside `openContainers` others is invalid beyond the
// nesting bound.
constexpr bool mayOpenContainer(std::size_t openContainers) noexcept {
  return openContainers < static_cast<std::size_t>(kMaxNestingDepth);
}

// A length or count field as stored; a valid one is at most kMaxLength.
inline std::uint32_t loadField(const char* at) noexcept {
  std::uint32_t field;
  std::memcpy(&field, at, kLengthBytes);
  return field;
}
constexpr bool isValidLength(std::uint32_t field) noexcept { return field <= kMaxLength; }

}  // namespace p4::detail

#endif  // DEPOTDUMP_MARSHAL_FORMAT_H

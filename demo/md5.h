// SPDX-License-Identifier: MIT
// The MD5 digest of some bytes, as `fstat -Ol` gives a file's `digest`.
#ifndef DEPOTDUMP_DEMO_MD5_H
#define DEPOTDUMP_DEMO_MD5_H

#include <string>
#include <string_view>

namespace demo {

// The 128-bit MD5 digest (RFC 1321) of `bytes` as 32 upper-case hex digits.
std::string md5Hex(std::string_view bytes);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_MD5_H

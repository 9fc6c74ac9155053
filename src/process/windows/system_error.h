// SPDX-License-Identifier: MIT
// system_error.h: the texts of Windows' error codes and of a process's exit
// code (internal).
#ifndef DEPOTDUMP_SYSTEM_ERROR_H
#define DEPOTDUMP_SYSTEM_ERROR_H

#include <depotdump/error.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace p4::detail {

// The system's text for an error code (FormatMessageW), in UTF-8, first
// letter lowercased and without the closing ".\r\n": "access is denied";
// "error N" when the system has none.
std::string systemErrorText(std::uint32_t code);

// The error of the given kind "PREFIX: " followed by systemErrorText(code).
Error errorWithCode(ErrorKind kind, std::string_view prefix, std::uint32_t code);

// The error text of an exit code: none for 0, "exit status N" in decimal
// below 0xC0000000, else "exit status 0xC0000005" in hexadecimal, the form
// in which Windows writes the status codes of a crash.
std::string exitCodeText(std::uint32_t code);

}  // namespace p4::detail

#endif

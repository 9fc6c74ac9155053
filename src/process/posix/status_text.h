// SPDX-License-Identifier: MIT
// status_text.h: the texts of system errors and of how a process ended
// (internal).
#ifndef DEPOTDUMP_STATUS_TEXT_H
#define DEPOTDUMP_STATUS_TEXT_H

#include <depotdump/error.h>

#include <string>
#include <string_view>

namespace p4::detail {

// The C library's description of an error number, first letter lowercased;
// "errno N" when it has none.
std::string errnoText(int errnum);

// The error of the given kind "PREFIX: " followed by errnoText(errnum).
Error errorWithErrno(ErrorKind kind, std::string_view prefix, int errnum);

// "killed" for 9 and so on; "signal N" for numbers without a name.
std::string signalName(int signal);

// The error text of a wait status: none for exit status 0, "exit status N",
// or "signal: NAME" with " (core dumped)" where a core image was written.
std::string waitStatusText(int status);

}  // namespace p4::detail

#endif

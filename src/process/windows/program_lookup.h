// SPDX-License-Identifier: MIT
// program_lookup.h: finding the program to start on Windows, and refusing
// batch files (internal).
#ifndef DEPOTDUMP_PROGRAM_LOOKUP_H
#define DEPOTDUMP_PROGRAM_LOOKUP_H

#include <depotdump/error.h>

#include <optional>
#include <string>
#include <string_view>

namespace p4::detail {

struct [[nodiscard]] ProgramFound {
  std::wstring path;  // the program's path; empty on failure
  Error err;
};

// The program `name` names (UTF-8). A name holding "\", "/" or ":" is a
// path, taken from `base` when relative, tried as it is and then with
// ".exe" and ".com" added. Else it is looked for in each
// element of `searchPath` (PATH's value, split on ";", an element's
// surrounding quotes dropped, empty elements skipped: the current folder is
// never searched unless PATH names it), as NAME.exe, then NAME.com (or as
// NAME alone when it ends in one of those); relative elements are taken
// from `base` (one from the root, \\tools, from this process's drive). The first that exists and is
// not a folder wins.
//
// A batch file (".bat", ".cmd") is never run, named or found: Windows runs
// one through the command interpreter, which reads the command line again,
// so that "&", "|" and "%NAME%" in an argument would run commands or expand
// variables, and no quoting is safe for every argument. Naming one fails
// with "fork/exec PATH: batch files are not run: ..."; one found on the
// search path where no program is is named in the not-found error.
ProgramFound findProgram(std::string_view name, std::optional<std::string_view> searchPath,
                         const std::wstring& base);

// Whether `path` ends in ".bat" or ".cmd", in any case.
bool isBatchFile(std::wstring_view path) noexcept;

}  // namespace p4::detail

#endif

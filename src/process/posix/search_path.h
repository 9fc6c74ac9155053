// SPDX-License-Identifier: MIT
// search_path.h: finding a program on the search path, and the lexical
// cleaning of the paths it tries (internal).
#ifndef DEPOTDUMP_SEARCH_PATH_H
#define DEPOTDUMP_SEARCH_PATH_H

#include <depotdump/error.h>
#include <fcntl.h>

#include <optional>
#include <string>
#include <string_view>

namespace p4::detail {

struct [[nodiscard]] LookupResult {
  std::string path;  // the cleaned path found; empty on failure
  Error err;
};

// Finds `name` (which holds no "/") on the search path `searchPath`, the value
// of "PATH" or std::nullopt when it is unset. The first candidate that exists,
// is not a directory and has an execute permission bit wins; an empty element
// stands for the current directory. Relative candidates are looked for from
// the directory `base` (a descriptor, or AT_FDCWD), as a child started there
// would see them.
LookupResult lookPath(std::string_view name, std::optional<std::string_view> searchPath,
                      int base = AT_FDCWD);

// Lexically cleaned path: repeated "/" collapse, "." components drop, and a
// component followed by ".." drops with it ("/.." stays "/"). "" becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace p4::detail

#endif

// SPDX-License-Identifier: MIT
// The search path lookup and path cleaning.
#include "search_path.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "common/error_constant.h"

namespace p4::detail {

// Tries a program name against each search path element in order, cleaning the candidates joined
// from non-empty ones. Cleaning works on the text alone and never asks the file system, so
// "/a/../b" becomes "/b" even where "/a" is a symbolic link.
std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t leadingParents = 0;  // ".." that cannot be dropped in a relative path
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With no part left to drop, ".." vanishes at the root but is counted in a relative path:
      // "../a/../../b" counts two and gives "../../b".
      if (!parts.empty())
        parts.pop_back();
      else if (!rooted)
        ++leadingParents;
      continue;
    }
    parts.push_back(part);
  }
  std::string cleaned = rooted ? "/" : "";
  auto add = [&](std::string_view part) {
    if (!cleaned.empty() && cleaned.back() != '/') cleaned += '/';
    cleaned.append(part);
  };
  for (std::size_t i = 0; i < leadingParents; ++i) add("..");
  for (std::string_view part : parts) add(part);
  return cleaned.empty() ? "." : cleaned;
}

LookupResult lookPath(std::string_view name, std::optional<std::string_view> searchPath, int base) {
  if (searchPath && !searchPath->empty()) {
    std::string_view rest = *searchPath;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view element = rest.substr(0, colon);
      std::string candidate = element.empty()
                                  ? std::string(name)
                                  : cleanPath(std::string(element) + "/" + std::string(name));
      struct stat info;
      // Flags of 0 follow symbolic links, so the target is judged. Any one of the three execute
      // bits is enough, so the caller may still lack permission to run the match.
      if (::fstatat(base, candidate.c_str(), &info, 0) == 0 && !S_ISDIR(info.st_mode) &&
          (info.st_mode & 0111) != 0)
        return {std::move(candidate), Error()};
      // Ends on a missing colon, not on an empty rest, so the empty element after the colon in
      // "/bin:" is still tried.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {"", ErrorMaker::withText(
                  ErrorKind::notStarted,
                  "exec: \"" + std::string(name) + "\": executable file not found in $PATH")};
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// The search path lookup, path cleaning and the child's environment.
#include "environment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <unordered_set>
#include <utility>

extern char** environ;

namespace p4::detail {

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

LookupResult lookPath(std::string_view name, std::optional<std::string_view> searchPath) {
  if (searchPath && !searchPath->empty()) {
    std::string_view rest = *searchPath;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view element = rest.substr(0, colon);
      std::string candidate = element.empty()
                                  ? std::string(name)
                                  : cleanPath(std::string(element) + "/" + std::string(name));
      struct stat info;
      if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
          (info.st_mode & 0111) != 0)
        return {std::move(candidate), Error()};
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {"", Error::WithText("exec: \"" + std::string(name) +
                              "\": executable file not found in $PATH")};
}

std::vector<std::string> dedupEnvironment(std::span<const std::string_view> entries) {
  std::vector<std::string> kept;
  kept.reserve(entries.size());
  std::unordered_set<std::string_view> names;
  for (std::string_view entry : entries) {
    if (entry.empty()) continue;
    std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && !names.insert(entry.substr(0, equals)).second) continue;
    kept.emplace_back(entry);
  }
  return kept;
}

std::optional<std::string_view> processSearchPath() {
  const char* searchPath = std::getenv("PATH");
  return searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return dedupEnvironment(entries);
}

}  // namespace p4::detail

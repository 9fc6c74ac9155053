// SPDX-License-Identifier: MIT
// The search path lookup, path cleaning and the child's environment.
#include "environment.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

namespace {

// The entries dedupEnvironment keeps, in their order. Sorting the names with
// their positions finds the first entry of each name without a node per
// entry, as a hash set would take.
std::vector<std::string_view> firstOfEachName(std::span<const std::string_view> entries) {
  struct Named {
    std::string_view name;
    std::size_t at;
  };
  std::vector<Named> named;
  named.reserve(entries.size());
  std::vector<bool> kept(entries.size(), false);
  for (std::size_t at = 0; at < entries.size(); ++at) {
    std::string_view entry = entries[at];
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos)
      kept[at] = !entry.empty();
    else
      named.push_back({entry.substr(0, equals), at});
  }
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return a.name != b.name ? a.name < b.name : a.at < b.at;
  });
  for (std::size_t k = 0; k < named.size(); ++k)
    if (k == 0 || named[k].name != named[k - 1].name) kept[named[k].at] = true;
  std::vector<std::string_view> result;
  result.reserve(entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at)
    if (kept[at]) result.push_back(entries[at]);
  return result;
}

}  // namespace

std::vector<std::string> dedupEnvironment(std::span<const std::string_view> entries) {
  std::vector<std::string_view> kept = firstOfEachName(entries);
  return {kept.begin(), kept.end()};
}

EnvironmentBlock::EnvironmentBlock(std::span<const std::string_view> entries) {
  std::size_t total = 0;
  for (std::string_view entry : entries) total += entry.size() + 1;
  bytes_.resize(total);
  pointers_.reserve(entries.size() + 1);
  char* at = bytes_.data();
  for (std::string_view entry : entries) {
    pointers_.push_back(at);
    if (!entry.empty()) std::memcpy(at, entry.data(), entry.size());
    at[entry.size()] = '\0';
    at += entry.size() + 1;
  }
  pointers_.push_back(nullptr);
}

std::optional<std::string_view> processSearchPath() {
  const char* searchPath = std::getenv("PATH");
  return searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt;
}

EnvironmentBlock currentEnvironment() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return EnvironmentBlock(firstOfEachName(entries));
}

}  // namespace p4::detail

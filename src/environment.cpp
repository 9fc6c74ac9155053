// SPDX-License-Identifier: MIT
// The search path lookup, path cleaning and the child's environment.
#include "environment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

// Supports starting a child process: it resolves a program name against a colon-separated search
// path and prepares the environment as a null-terminated pointer array. Candidate paths are
// normalised as text before being tested on disk. Both environment routes share one filter in
// which the first entry for a name wins; one returns owned strings, the other packs the survivors
// into a single block.
extern char** environ;

namespace p4::detail {

// Works on the text alone, so symbolic links are not consulted. "a/../../b" becomes "../b",
// "/../a" becomes "/a", and "a/.." or an empty path becomes ".".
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
  // The counted ".." go first because each was met while no named part was left to cancel.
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
      // An empty element leaves the name bare, so stat resolves it against the current directory.
      std::string candidate = element.empty()
                                  ? std::string(name)
                                  : cleanPath(std::string(element) + "/" + std::string(name));
      struct stat info;
      if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
          (info.st_mode & 0111) != 0)
        return {std::move(candidate), Error()};
      // Leaving only after the test means a trailing colon, as in "/bin:", still yields a final
      // empty element.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {"", Error::WithText("exec: \"" + std::string(name) +
                              "\": executable file not found in $PATH")};
}

namespace {

// The entries dedupEnvironment keeps, in their order. The names seen so far
// are kept in an open-addressing table of entry positions, one allocation
// for all of them rather than a node per entry as in a hash set.
std::vector<std::string_view> firstOfEachName(std::span<const std::string_view> entries) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  // A power of two lets the mask replace a modulo, and at least twice the entry count keeps free
  // slots, so probing ends. Nine entries get 32 slots.
  std::size_t slots = 16;
  while (slots < 2 * entries.size()) slots *= 2;
  std::vector<std::size_t> seen(slots, 0);  // positions plus one; 0 is free
  std::vector<std::string_view> kept;
  kept.reserve(entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    std::string_view entry = entries[at];
    if (entry.empty()) continue;
    // Entries without "=" have no name to compare, so repeats of them all stay.
    if (entry.find('=') == std::string_view::npos) {
      kept.push_back(entry);
      continue;
    }
    std::string_view name = nameOf(entry);
    std::size_t slot = std::hash<std::string_view>{}(name) & (slots - 1);
    while (seen[slot] != 0 && nameOf(entries[seen[slot] - 1]) != name)
      slot = (slot + 1) & (slots - 1);
    if (seen[slot] != 0) continue;
    seen[slot] = at + 1;
    kept.push_back(entry);
  }
  return kept;
}

}  // namespace

std::vector<std::string> dedupEnvironment(std::span<const std::string_view> entries) {
  std::vector<std::string_view> kept = firstOfEachName(entries);
  return {kept.begin(), kept.end()};
}

EnvironmentBlock::EnvironmentBlock(std::span<const std::string_view> entries) {
  std::size_t total = 0;
  for (std::string_view entry : entries) total += entry.size() + 1;
  // Sized once before any pointer is taken, since a later reallocation would leave pointers_
  // dangling. "A=1" and "BC=2" need 9 bytes, with pointers at offsets 0 and 4.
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

// The view borrows the environment's own storage, so it must be used before PATH is changed.
std::optional<std::string_view> processSearchPath() {
  const char* searchPath = std::getenv("PATH");
  return searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt;
}

EnvironmentBlock currentEnvironment() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  // The views still point into environ here; the block copies their bytes.
  return EnvironmentBlock(firstOfEachName(entries));
}

}  // namespace p4::detail

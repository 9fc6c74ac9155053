// SPDX-License-Identifier: MIT
// The search path lookup, path cleaning and the child's environment.
#include "environment.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

extern char** environ;

namespace p4::detail {
namespace {

Error changeError(const char* list, std::size_t index, const char* problem) {
  return Error::WithText("settings: environment." + std::string(list) + "[" +
                         std::to_string(index) + "] " + problem);
}

}  // namespace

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
      if (::fstatat(base, candidate.c_str(), &info, 0) == 0 && !S_ISDIR(info.st_mode) &&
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

// The entries dedupEnvironment keeps, in their order. The names seen so far
// are kept in an open-addressing table of entry positions, one allocation
// for all of them rather than a node per entry as in a hash set.
std::vector<std::string_view> firstOfEachName(std::span<const std::string_view> entries) {
  std::size_t slots = 16;
  while (slots < 2 * entries.size()) slots *= 2;
  std::vector<std::size_t> seen(slots, 0);  // positions plus one; 0 is free
  std::vector<std::string_view> kept;
  kept.reserve(entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) {
    std::string_view entry = entries[at];
    if (entry.empty()) continue;
    if (entry.find('=') == std::string_view::npos) {
      kept.push_back(entry);
      continue;
    }
    std::string_view name = variableName(entry);
    std::size_t slot = std::hash<std::string_view>{}(name) & (slots - 1);
    while (seen[slot] != 0 && variableName(entries[seen[slot] - 1]) != name)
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

std::vector<std::string_view> currentEnvironment() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return firstOfEachName(entries);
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

std::string_view variableName(std::string_view entry) noexcept {
  return entry.substr(0, entry.find('='));
}

Error environmentChangesError(const EnvironmentChanges& changes) {
  for (std::size_t i = 0; i < changes.set.size(); ++i) {
    const std::string& entry = changes.set[i];
    if (entry.find('\0') != std::string::npos) return changeError("set", i, "holds a zero byte");
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) return changeError("set", i, "has no \"=\"");
    if (equals == 0) return changeError("set", i, "has an empty name");
  }
  for (std::size_t i = 0; i < changes.unset.size(); ++i) {
    const std::string& name = changes.unset[i];
    if (name.empty()) return changeError("unset", i, "is empty");
    if (name.find('\0') != std::string::npos) return changeError("unset", i, "holds a zero byte");
    if (name.find('=') != std::string::npos) return changeError("unset", i, "holds \"=\"");
  }
  return Error();
}

void setVariable(std::vector<std::string>& environment, std::string_view entry) {
  const std::string_view name = variableName(entry);
  auto named = [&](const std::string& existing) { return variableName(existing) == name; };
  auto first = std::find_if(environment.begin(), environment.end(), named);
  if (first == environment.end()) {
    environment.emplace_back(entry);
    return;
  }
  first->assign(entry);
  environment.erase(std::remove_if(first + 1, environment.end(), named), environment.end());
}

std::vector<std::string> changedEnvironment(std::vector<std::string> environment,
                                            const EnvironmentChanges& changes) {
  if (!changes.unset.empty()) {
    auto removed = [&](const std::string& entry) {
      const std::string_view name = variableName(entry);
      return std::find(changes.unset.begin(), changes.unset.end(), name) != changes.unset.end();
    };
    environment.erase(std::remove_if(environment.begin(), environment.end(), removed),
                      environment.end());
  }
  for (const std::string& entry : changes.set) setVariable(environment, entry);
  return environment;
}

std::optional<std::string_view> variableValue(std::span<const std::string_view> environment,
                                              std::string_view name) noexcept {
  for (std::string_view entry : environment) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && entry.substr(0, equals) == name)
      return entry.substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace p4::detail

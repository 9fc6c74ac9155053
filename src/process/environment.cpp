// SPDX-License-Identifier: MIT
// The child's environment: the inherited entries, the changes, the block.
#include "environment.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/error_constant.h"
#include "common/zero_byte.h"

namespace p4::detail {
namespace {

Error changeError(const char* list, std::size_t index, const char* problem) {
  return ErrorMaker::withText(
      ErrorKind::settingRefused,
      "settings: environment." + std::string(list) + "[" + std::to_string(index) + "] " + problem);
}

}  // namespace

// The names seen so far are kept in an open-addressing table of entry positions, one allocation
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
    std::size_t slot = nameHash(name) & (slots - 1);
    while (seen[slot] != 0 && !sameName(variableName(entries[seen[slot] - 1]), name))
      slot = (slot + 1) & (slots - 1);
    if (seen[slot] != 0) continue;
    seen[slot] = at + 1;
    kept.push_back(entry);
  }
  return kept;
}

std::string_view variableName(std::string_view entry) noexcept {
  return entry.substr(0, entry.find('=', kNamesIgnoreCase ? 1 : 0));
}

namespace {
char folded(char c) noexcept {
  return kNamesIgnoreCase && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

bool sameName(std::string_view a, std::string_view b) noexcept {
  if constexpr (!kNamesIgnoreCase) return a == b;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

std::size_t nameHash(std::string_view name) noexcept {
  if constexpr (!kNamesIgnoreCase) return std::hash<std::string_view>{}(name);
  std::size_t h = 14695981039346656037u;  // FNV-1a over the folded bytes
  for (char c : name) h = (h ^ static_cast<unsigned char>(folded(c))) * 1099511628211u;
  return h;
}

Error environmentChangesError(const EnvironmentChanges& changes) {
  for (std::size_t i = 0; i < changes.set.size(); ++i) {
    const std::string& entry = changes.set[i];
    if (holdsZeroByte(entry)) return changeError("set", i, "holds a zero byte");
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) return changeError("set", i, "has no \"=\"");
    if (equals == 0) return changeError("set", i, "has an empty name");
  }
  for (std::size_t i = 0; i < changes.unset.size(); ++i) {
    const std::string& name = changes.unset[i];
    if (name.empty()) return changeError("unset", i, "is empty");
    if (holdsZeroByte(name)) return changeError("unset", i, "holds a zero byte");
    if (name.find('=') != std::string::npos) return changeError("unset", i, "holds \"=\"");
  }
  return Error();
}

void setVariable(std::vector<std::string>& environment, std::string_view entry) {
  const std::string_view name = variableName(entry);
  auto named = [&](const std::string& existing) { return sameName(variableName(existing), name); };
  auto first = std::find_if(environment.begin(), environment.end(), named);
  if (first == environment.end()) {
    environment.emplace_back(entry);
    return;
  }
  first->assign(entry);
  environment.erase(std::remove_if(first + 1, environment.end(), named), environment.end());
}

namespace {

void removeNames(std::vector<std::string>& environment, const std::vector<std::string>& unset) {
  const std::unordered_set<std::string_view, NameHash, SameName> names(unset.begin(), unset.end());
  auto removed = [&](const std::string& entry) { return names.contains(variableName(entry)); };
  environment.erase(std::remove_if(environment.begin(), environment.end(), removed),
                    environment.end());
}

// As setVariable for each entry of `set` in its order, in one pass over the
// environment: a name's last entry in `set` is what it ends with, at the
// place of the name's first entry, or, for a new name, at the end in the
// order in which new names first appear in `set`.
void setEntries(std::vector<std::string>& environment, const std::vector<std::string>& set) {
  struct Pending {
    std::size_t last;  // the position in `set` of the name's last entry
    bool placed;
  };
  std::unordered_map<std::string_view, Pending, NameHash, SameName> byName;
  byName.reserve(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) byName[variableName(set[i])] = {i, false};
  std::size_t kept = 0;
  for (std::size_t i = 0; i < environment.size(); ++i) {
    auto named = byName.find(variableName(environment[i]));
    if (named != byName.end()) {
      if (named->second.placed) continue;
      named->second.placed = true;
      environment[i] = set[named->second.last];
    }
    if (kept != i) environment[kept] = std::move(environment[i]);
    ++kept;
  }
  environment.resize(kept);
  for (const std::string& entry : set) {
    Pending& pending = byName.find(variableName(entry))->second;
    if (pending.placed) continue;
    pending.placed = true;
    environment.push_back(set[pending.last]);
  }
}

}  // namespace

std::vector<std::string> changedEnvironment(std::vector<std::string> environment,
                                            const EnvironmentChanges& changes) {
  if (!changes.unset.empty()) removeNames(environment, changes.unset);
  if (!changes.set.empty()) setEntries(environment, changes.set);
  return environment;
}

std::optional<std::string_view> variableValue(std::span<const std::string_view> environment,
                                              std::string_view name) noexcept {
  for (std::string_view entry : environment) {
    const std::string_view entryName = variableName(entry);
    if (entryName.size() < entry.size() && sameName(entryName, name))
      return entry.substr(entryName.size() + 1);
  }
  return std::nullopt;
}

}  // namespace p4::detail

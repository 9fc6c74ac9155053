// SPDX-License-Identifier: MIT
#include "environment.h"

#include <algorithm>

namespace p4::detail {
namespace {

Error changeError(const char* list, std::size_t index, const char* problem) {
  return Error::WithText("settings: environment." + std::string(list) + "[" +
                         std::to_string(index) + "] " + problem);
}

}  // namespace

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

std::optional<std::string_view> variableValue(std::span<const std::string> environment,
                                              std::string_view name) noexcept {
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos && std::string_view(entry).substr(0, equals) == name)
      return std::string_view(entry).substr(equals + 1);
  }
  return std::nullopt;
}

}  // namespace p4::detail

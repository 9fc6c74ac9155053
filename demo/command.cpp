// SPDX-License-Identifier: MIT
#include "command.h"

#include <algorithm>
#include <iterator>

#include "families.h"

namespace demo {

bool Invocation::has(char letter) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& option) { return option.first == letter; });
}

std::optional<std::string_view> Invocation::value(char letter) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (it->first == letter) return it->second;
  return std::nullopt;
}

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all;
    for (auto family : {infoCommands, fileCommands, changeCommands, printCommands, whereCommands,
                        formCommands, signInCommands, trustCommands, helpCommands}) {
      std::vector<Command> commands = family();
      std::move(commands.begin(), commands.end(), std::back_inserter(all));
    }
    return all;
  }();
  return table;
}

const Command* findCommand(std::string_view name) {
  for (const Command& command : commandTable())
    if (command.name == name) return &command;
  return nullptr;
}

Record usageError(const Command& command, std::string_view problem) {
  return errorRecord("Usage: " + std::string(command.usage) + "\n" + std::string(problem) + "\n",
                     kSeverityFailed, kGenericUsage);
}

std::optional<int> maxValue(const Invocation& call) {
  int max = 0;
  if (std::optional<std::string_view> m = call.value('m'); m && !parseNumber(*m, max))
    return std::nullopt;
  return max;
}

Record invalidMax(const Invocation& call) {
  return usageError(*call.command, "Invalid -m value '" + std::string(*call.value('m')) + "'.");
}

namespace {

const Option* findOption(const Command& command, char letter) {
  for (const Option& option : command.options)
    if (option.letter == letter) return &option;
  return nullptr;
}

}  // namespace

std::variant<Invocation, Record> readArguments(const Command& command,
                                               const std::vector<std::string_view>& args) {
  Invocation invocation{&command, {}, {}};
  std::size_t i = 0;
  for (; i < args.size() && args[i].size() >= 2 && args[i][0] == '-'; ++i) {
    const std::string_view given = args[i];
    const Option* option = findOption(command, given[1]);
    const bool isFlag = option && option->value.empty();
    if (!option || (isFlag && given.size() > 2))
      return usageError(command, "Invalid option: " + std::string(given) + ".");
    std::string value;
    if (isFlag) {
    } else if (given.size() > 2) {
      value = given.substr(2);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return usageError(command, kWrongArguments);
    }
    invocation.options.emplace_back(option->letter, std::move(value));
  }
  invocation.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  const int count = static_cast<int>(invocation.operands.size());
  if (count < command.minOperands || (command.maxOperands >= 0 && count > command.maxOperands))
    return usageError(command, kWrongArguments);
  return invocation;
}

}  // namespace demo

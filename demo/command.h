// SPDX-License-Identifier: MIT
// The demo stand-in's commands: a table from each command's name to its
// handler, with the options it takes and its usage line, from which the
// arguments are read, usage errors are worded and `p4 help` is written.
//
// Each family of commands lives in a file of its own and hands its rows to
// the table through a function declared in families.h.
#ifndef DEPOTDUMP_DEMO_COMMAND_H
#define DEPOTDUMP_DEMO_COMMAND_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "record.h"
#include "session.h"

namespace demo {

// An option of a command: a letter after "-", as a flag (-s) or with a value,
// which is the next argument or joined to it (-m 5, -m5, -Ol).
struct Option {
  char letter;
  std::string_view value;  // what the value is, as help names it ("max"); empty for a flag
  std::string_view help;   // what it does, for `p4 help COMMAND`
};

struct Command;

// A command's arguments as its options read them: the options in the order
// given, then the operands (file arguments, names, change numbers). Options
// end at the first argument that does not start with "-", or at a lone "-".
struct Invocation {
  const Command* command = nullptr;
  std::vector<std::pair<char, std::string>> options;  // letter, value ("" for a flag)
  std::vector<std::string_view> operands;

  bool has(char letter) const;
  // The value of the last of that option given.
  std::optional<std::string_view> value(char letter) const;
};

using Handler = Records (*)(const Session&, const Invocation&);

struct Command {
  std::string_view name;
  // After "Usage: ", as `p4`'s usage errors and `p4 help COMMAND` show it.
  std::string_view usage;
  // One line for `p4 help`.
  std::string_view summary;
  std::vector<Option> options = {};
  // How many operands it takes; maxOperands -1 for any number.
  int minOperands = 0;
  int maxOperands = -1;
  Handler run = nullptr;
};

// Every command, in the order `p4 help` lists them.
const std::vector<Command>& commandTable();

const Command* findCommand(std::string_view name);

// The command's arguments read against its options; a usage error when one
// is not an option it takes, lacks its value, or the operands are too few or
// too many.
std::variant<Invocation, Record> readArguments(const Command& command,
                                               const std::vector<std::string_view>& args);

// `p4`'s usage error: an error record of severity failed (3) and generic
// code usage (1) whose text is "Usage: " and the command's usage line, then
// `problem` ("Invalid option: -x.", "Missing/wrong number of arguments."),
// each line ending in a newline.
Record usageError(const Command& command, std::string_view problem);

inline constexpr std::string_view kWrongArguments = "Missing/wrong number of arguments.";

// The value of -m as a count: 0 when it is not given, nullopt when it is not
// a number.
std::optional<int> maxValue(const Invocation& call);

// The usage error of a -m value that is not a number, naming it: "Invalid
// -m value 'abc'." (assumed: Perforce documents no text for it).
Record invalidMax(const Invocation& call);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_COMMAND_H

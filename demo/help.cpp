// SPDX-License-Identifier: MIT
// `help` and `help COMMAND`, written from the command table and the global
// options, so that each is described once.
#include "families.h"

namespace demo {

namespace {

// Both texts here are literals that overview() sends through addLines, so each \n ends one info
// record, and the final one adds no blank record.
constexpr std::string_view kAbout =
    "This is the demo stand-in for p4, built with depotdump. It is not a real\n"
    "p4 client and talks to no server: it answers from a tiny fixed depot.\n";

// Unlike the usage lines and option lists, this is written by hand: a change to the revision
// syntax or to the batch size of -x does not reach it by itself.
constexpr std::string_view kFileArguments =
    "Files are named in depot syntax (//depot/main/README), client syntax\n"
    "(//CLIENT/main/README) or as local paths under the client root; \"...\"\n"
    "matches anything, \"*\" anything within one path component. After the\n"
    "path, #REV, #head, #have, #none, @CHANGE, @=CHANGE, @<CHANGE, @>CHANGE,\n"
    "@yyyy/mm/dd[:hh:mm:ss], @now, @LABEL or @CLIENT pick revisions, and two\n"
    "of them joined by a comma a range (#1,#2; #2,3; @11,@13); files -a lists\n"
    "every revision in the range. With -x FILE (- for standard input) each\n"
    "line of FILE is one more argument, and the command runs once for each\n"
    "batch of 128 of them (-b N: of N). Nothing is ever saved: the depot stays\n"
    "as it is. Try: p4 -G fstat //depot/...\n";

// The lines of `text`, each an info record.
void addLines(Records& out, std::string_view text) {
  // Two newlines in a row give an empty record, but empty text gives none, which is why callers
  // push infoLine("") themselves when they want a blank line.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    out.push_back(infoLine(text.substr(0, end)));
    // A last line without a newline leaves `end` at npos; adding 1 to that would wrap to 0, remove
    // nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// "[-G] [-p port] ...", wrapped after 72 columns.
std::string globalUsage() {
  std::string text = "Usage: p4";
  std::size_t lineStart = 0;
  for (const GlobalOption& option : globalOptions()) {
    if (option.name == "--help") continue;
    std::string item = " [" + std::string(option.name);
    if (!option.value.empty()) item += " " + std::string(option.value);
    item += "]";
    // The item's own leading space counts: after 62 columns " [-p port]" (10) makes 72 and stays,
    // after 63 it wraps.
    if (text.size() - lineStart + item.size() > 72) {
      text += "\n         ";
      // The 9 spaces just added match the width of "Usage: p4" and belong to the new line, so its
      // start lies before them; the newline is not counted.
      lineStart = text.size() - 9;
    }
    text += item;
  }
  return text + "\n          command [args...]\n";
}

// Pads to `width` but keeps at least one space after the text and never cuts it: at width 12,
// "files" gets 7 spaces, and a name of 12 letters gets one.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  out.resize(std::max(width, out.size() + 1), ' ');
  return out;
}

Records overview() {
  Records out;
  addLines(out, kAbout);
  out.push_back(infoLine(""));
  addLines(out, globalUsage());
  out.push_back(infoLine(""));
  out.push_back(infoLine("Commands (p4 help COMMAND for one of them):"));
  for (const Command& command : commandTable())
    out.push_back(infoLine("    " + padded(command.name, 12) + std::string(command.summary)));
  out.push_back(infoLine(""));
  addLines(out, kFileArguments);
  return out;
}

Records aboutCommand(const Command& command) {
  Records out;
  out.push_back(
      infoLine("    " + std::string(command.name) + " -- " + std::string(command.summary)));
  out.push_back(infoLine(""));
  out.push_back(infoLine("    p4 " + std::string(command.usage)));
  if (!command.options.empty()) out.push_back(infoLine(""));
  for (const Option& option : command.options) {
    // A value of one letter is one of a set of flags, written joined (-Ol).
    std::string name = std::string("-") + option.letter;
    // An option without a value stays bare, as in "-a"; one with a longer value name gets a space,
    // as in "-m max".
    if (!option.value.empty())
      name += (option.value.size() == 1 ? "" : " ") + std::string(option.value);
    out.push_back(infoLine("\t" + padded(name, 14) + std::string(option.help)));
  }
  return out;
}

// Replies come in operand order, and a repeated name is answered again. An unknown name adds an
// error record in its place, and the names after it are still answered.
Records runHelp(const Session&, const Invocation& call) {
  if (call.operands.empty()) return overview();
  Records out;
  for (std::string_view name : call.operands) {
    // `out` is empty only before the first reply, so blank lines fall between replies and not
    // around them.
    if (!out.empty()) out.push_back(infoLine(""));
    if (const Command* command = findCommand(name)) {
      Records about = aboutCommand(*command);
      out.insert(out.end(), about.begin(), about.end());
    } else {
      out.push_back(errorRecord("No help for " + std::string(name) + ".\n", kSeverityFailed,
                                kGenericUnknown));
    }
  }
  return out;
}

}  // namespace

std::vector<Command> helpCommands() {
  return {{.name = "help",
           .usage = "help [command...]",
           .summary = "this text, or what a command takes",
           .run = runHelp}};
}

}  // namespace demo

// SPDX-License-Identifier: MIT
// command_line.h: an argument vector written as the one command line that
// CreateProcessW takes (internal).
#ifndef DEPOTDUMP_COMMAND_LINE_H
#define DEPOTDUMP_COMMAND_LINE_H

#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

// Appends `argument` to `line` so that the child's C runtime (and
// CommandLineToArgvW) reads it back exactly, by Microsoft's documented
// rules: it is quoted when it is empty or holds a blank, a tab, a line
// feed, a vertical tab or a quote; inside the quotes each quote is escaped
// with a backslash and every run of backslashes before a quote or the
// closing quote is doubled; other backslashes stay as they are. No other
// character is special to those rules (`%`, `&`, `|`, `<`, `>` and `^` are
// only special to the command interpreter, which is never involved).
void appendArgument(std::wstring& line, std::wstring_view argument);

// The arguments each appended, separated by one blank.
std::wstring commandLine(const std::vector<std::wstring>& arguments);

}  // namespace p4::detail

#endif

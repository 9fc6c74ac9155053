// SPDX-License-Identifier: MIT
// Quoting an argument vector into a command line by the C runtime's rules.
#include "command_line.h"

namespace p4::detail {

void appendArgument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(argument);
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // 2n + 1 backslashes and the quote: n backslashes and a literal quote.
      line.append(2 * backslashes + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // Before the closing quote, 2n backslashes give n.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::wstring commandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    appendArgument(line, argument);
  }
  return line;
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// The texts of Windows' error codes and of exit codes.
#include "system_error.h"

#include <cstdio>

#include "common/error_constant.h"
#include "wide_text.h"
#include "windows_api.h"

namespace p4::detail {

std::string systemErrorText(std::uint32_t code) {
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text = n == 0 ? std::string() : toUtf8(std::wstring_view(message, n));
  if (message != nullptr) LocalFree(message);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  // The file an insert would have named is in the prefix of the error.
  for (std::size_t at; (at = text.find("%1")) != std::string::npos;)
    text.replace(at, 2, "the file");
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error errorWithCode(ErrorKind kind, std::string_view prefix, std::uint32_t code) {
  return ErrorMaker::withText(kind, std::string(prefix) + ": " + systemErrorText(code));
}

std::string exitCodeText(std::uint32_t code) {
  if (code == 0) return std::string();
  if (code < 0xC0000000u) return "exit status " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return std::string("exit status ") + hex;
}

}  // namespace p4::detail

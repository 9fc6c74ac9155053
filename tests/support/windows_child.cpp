// SPDX-License-Identifier: MIT
// A Windows child for the tests of the Windows process layer; what it does
// is chosen by its first argument, and everything it writes goes to its
// standard output in binary, each item in UTF-8 and ended by a zero byte:
//   argv ARG...        each ARG as the C runtime split the command line
//   environment        each entry of its environment
//   cwd                its working directory
//   exit CODE          nothing; ends with exit code CODE (decimal or 0x...)
//   grandchild         starts `windows_child sleep` with its own standard
//                      handles, writes that process's id, and sleeps
//   sleep              sleeps for a minute
//   copy               copies its standard input to its standard output, as
//                      it is
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void put(std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), n, nullptr, nullptr);
  bytes += '\0';
  _write(1, bytes.data(), static_cast<unsigned>(bytes.size()));
}

int startGrandchild(const wchar_t* self) {
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info))
    return 2;
  put(std::to_wstring(info.dwProcessId));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  Sleep(60000);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(1, _O_BINARY);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"argv") {
    for (int i = 2; i < argc; ++i) put(argv[i]);
  } else if (mode == L"environment") {
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) put(entry);
    FreeEnvironmentStringsW(block);
  } else if (mode == L"cwd") {
    wchar_t path[4096];
    put(std::wstring(path, GetCurrentDirectoryW(4096, path)));
  } else if (mode == L"exit" && argc > 2) {
    ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0)));
  } else if (mode == L"grandchild") {
    wchar_t self[4096];
    GetModuleFileNameW(nullptr, self, 4096);
    return startGrandchild(self);
  } else if (mode == L"copy") {
    _setmode(0, _O_BINARY);
    char chunk[65536];
    for (int n; (n = _read(0, chunk, sizeof chunk)) > 0;)
      _write(1, chunk, static_cast<unsigned>(n));
  } else if (mode == L"sleep") {
    Sleep(60000);
  } else {
    return 2;
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// The demo stand-in's system calls: POSIX, or their Windows equivalents.
#include "platform.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace demo {

#if defined(_WIN32)
namespace {
// `size` counts UTF-16 units without a terminator, so the result holds none either. The first call
// only measures; a failed conversion gives an empty string.
std::string utf8Of(const wchar_t* wide, int size) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), n, nullptr, nullptr);
  return text;
}
}  // namespace

std::string hostName() {
  wchar_t name[256];
  DWORD size = 256;
  // `size` goes in as the buffer's capacity and comes back as the length without the terminator.
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "localhost";
  return utf8Of(name, static_cast<int>(size));
}

std::string currentDirectory() {
  wchar_t path[4096];
  const DWORD n = GetCurrentDirectoryW(4096, path);
  // For a path that doesn't fit, the call returns the size it needs and not a length, hence the
  // test against 4096.
  return n == 0 || n >= 4096 ? "/" : utf8Of(path, static_cast<int>(n));
}

std::tm utcTime(std::time_t t) {
  std::tm utc{};
  gmtime_s(&utc, &t);
  return utc;
}

long writeSome(int fd, const char* bytes, std::size_t n) {
  // _write takes an unsigned int and returns an int, so a larger count is capped to fit both. The
  // caller has to loop for the rest, as writeAll does.
  return _write(fd, bytes, n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n));
}

long readSome(int fd, char* bytes, std::size_t n) {
  return _read(fd, bytes, n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n));
}

void useBinaryStreams() {
  // In text mode the runtime would write each "\n" as "\r\n", which corrupts marshal data and
  // binary contents.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}
#else
std::string hostName() {
  char name[256] = {};
  // The zeroed buffer and the one byte held back keep the name terminated even if gethostname cuts
  // it short.
  return gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
}

std::string currentDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : "/";
}

std::tm utcTime(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}

long writeSome(int fd, const char* bytes, std::size_t n) { return write(fd, bytes, n); }

long readSome(int fd, char* bytes, std::size_t n) { return read(fd, bytes, n); }

void useBinaryStreams() {}
#endif

}  // namespace demo

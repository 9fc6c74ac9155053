// SPDX-License-Identifier: MIT
// Throughput of a large print under Windows (run under Wine here), beside
// its floor: P4::Print of a child that writes a 256 MiB print stream, and a
// bare reader of the same child's standard output (CreatePipe, ReadFile of
// 1 MiB at a time, the bytes dropped), in turns, in one run.
//
//     depotdump_print_floor [MIB [ROUNDS]]     (default 256 and 7)
//
// The program is its own child: started with "print" among its arguments
// (as P4::Print starts `p4 -G print ...`) it writes the stream.
#include <depotdump/p4.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void appendString(std::string& out, std::string_view s) {
  out += 's';
  const auto n = static_cast<std::uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  out += s;
}

void appendRecord(std::string& out,
                  std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  out += '{';
  for (const auto& [key, value] : pairs) {
    appendString(out, key);
    appendString(out, value);
  }
  out += '0';
}

// A print of files of 4 MiB, each a revision record and content records
// of 64 KiB, as p4 print -G writes them; `mib` MiB in all.
std::string printStream(std::size_t mib) {
  std::string chunk(64 * 1024, 'x');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  std::string out;
  out.reserve(mib * (1u << 20) + (1u << 20));
  for (std::size_t file = 0; out.size() < mib * (1u << 20); ++file) {
    const std::string name = "//depot/big/file" + std::to_string(file);
    appendRecord(out, {{"code", "stat"}, {"depotFile", name}, {"rev", "1"}, {"type", "binary"}});
    for (int i = 0; i < 64; ++i) appendRecord(out, {{"code", "binary"}, {"data", chunk}});
  }
  return out;
}

int beChild(std::size_t mib) {
  const std::string stream = printStream(mib);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (std::size_t at = 0; at < stream.size();) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(stream.size() - at, 1u << 20));
    if (!WriteFile(out, stream.data() + at, n, &written, nullptr)) return 1;
    at += written;
  }
  return 0;
}

std::wstring selfPath() {
  wchar_t path[4096];
  return std::wstring(path, GetModuleFileNameW(nullptr, path, 4096));
}

std::string utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// The floor: the child started plainly, its pipe read and dropped.
double bareRead(std::size_t mib, std::size_t& bytes) {
  const auto start = Clock::now();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inherit, 1u << 20);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + selfPath() + L"\" -G print " + std::to_wstring(mib);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  CreateProcessW(selfPath().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                 &startup, &info);
  CloseHandle(writeEnd);
  std::vector<char> buffer(1u << 20);
  bytes = 0;
  DWORD n = 0;
  while (ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0)
    bytes += n;
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  CloseHandle(readEnd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double print(std::size_t mib, std::size_t& bytes) {
  const auto start = Clock::now();
  const p4::P4 client({.executable = utf8(selfPath())});
  bytes = 0;
  p4::PrintResult printed = client.Print(
      {std::to_string(mib)}, [](p4::Dict) { return true; },
      [&](std::string_view chunk) {
        bytes += chunk.size();
        return true;
      });
  if (printed.err)
    std::fprintf(stderr, "print failed: %s\n", std::string(printed.err.text()).c_str());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "print") == 0)
      return beChild(i + 1 < argc ? std::strtoul(argv[i + 1], nullptr, 10) : 256);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<double> bare, printed;
  std::size_t bareBytes = 0, contentBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    bare.push_back(bareRead(mib, bareBytes));
    printed.push_back(print(mib, contentBytes));
  }
  const double mb = static_cast<double>(bareBytes) / 1e6;
  std::printf("stream %.1f MB (content %.1f MB), %d rounds each, in turns\n", mb,
              static_cast<double>(contentBytes) / 1e6, rounds);
  auto row = [&](const char* name, const std::vector<double>& t) {
    const double mn = *std::min_element(t.begin(), t.end()), md = median(t);
    std::printf("%-22s min %.3f s (%.0f MB/s)  median %.3f s (%.0f MB/s)  all:", name, mn, mb / mn,
                md, mb / md);
    for (double s : t) std::printf(" %.3f", s);
    std::printf("\n");
  };
  row("bare reader (floor)", bare);
  row("P4::Print", printed);
  std::printf("Print / floor: min %.2fx  median %.2fx\n",
              *std::min_element(printed.begin(), printed.end()) /
                  *std::min_element(bare.begin(), bare.end()),
              median(printed) / median(bare));
  return 0;
}

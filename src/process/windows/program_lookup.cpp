// SPDX-License-Identifier: MIT
// Looking a program up on PATH as Windows names programs, batch files
// refused.
#include "program_lookup.h"

#include <utility>

#include "common/error_constant.h"
#include "wide_text.h"
#include "windows_api.h"

namespace p4::detail {
namespace {

constexpr const char* kBatchReason =
    "batch files are not run: the command interpreter would read the arguments' &, | and % as "
    "commands";

bool endsWithFolded(std::wstring_view text, std::wstring_view suffix) noexcept {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Whether `path` is not taken from the working directory: a full path
// (C:\ws, \\server\share), one from the root of the current drive
// (\tools, /tools: taken as this process has it, which is how Wine writes
// the Unix folders of WINEPATH), or one on a drive (C:tools).
bool isAbsolute(std::wstring_view path) noexcept {
  if (!path.empty() && (path[0] == L'\\' || path[0] == L'/')) return true;
  return path.size() >= 2 && path[1] == L':';
}

std::wstring fromBase(const std::wstring& base, std::wstring path) {
  if (base.empty() || isAbsolute(path)) return path;
  std::wstring joined = base;
  if (joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
  return joined + path;
}

bool isFile(const std::wstring& path) noexcept {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Error notFound(std::string_view name, const std::wstring& batch) {
  std::string text = "exec: \"" + std::string(name) + "\": executable file not found in %PATH%";
  if (!batch.empty()) text += " (" + toUtf8(batch) + " is not run: " + kBatchReason + ")";
  return ErrorMaker::withText(ErrorKind::notStarted, text);
}

}  // namespace

bool isBatchFile(std::wstring_view path) noexcept {
  return endsWithFolded(path, L".bat") || endsWithFolded(path, L".cmd");
}

ProgramFound findProgram(std::string_view name, std::optional<std::string_view> searchPath,
                         const std::wstring& base) {
  std::optional<std::wstring> wide = toWide(name);
  if (!wide)
    return {L"", ErrorMaker::withText(ErrorKind::notStarted,
                                      "exec: \"" + std::string(name) + "\": not valid UTF-8")};
  if (isBatchFile(*wide))
    return {L"", ErrorMaker::withText(ErrorKind::notStarted,
                                      "fork/exec " + std::string(name) + ": " + kBatchReason)};
  if (wide->find_first_of(L"\\/:") != std::wstring::npos) {
    // A path as it is; without its extension, as NAME.exe or NAME.com.
    std::wstring path = fromBase(base, *wide);
    if (!isFile(path))
      for (const wchar_t* extension : {L".exe", L".com"})
        if (isFile(path + extension)) return {path + extension, Error()};
    return {path, Error()};
  }

  const bool hasExtension = endsWithFolded(*wide, L".exe") || endsWithFolded(*wide, L".com");
  std::wstring batch;  // the first batch file of the name seen, for the error
  std::optional<std::wstring> path = searchPath ? toWide(*searchPath) : std::nullopt;
  std::wstring_view rest = path ? std::wstring_view(*path) : std::wstring_view();
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(L';');
    std::wstring_view element = rest.substr(0, semicolon);
    rest.remove_prefix(semicolon == std::wstring_view::npos ? rest.size() : semicolon + 1);
    if (element.size() >= 2 && element.front() == L'"' && element.back() == L'"')
      element = element.substr(1, element.size() - 2);
    if (element.empty()) continue;
    std::wstring folder = fromBase(base, std::wstring(element));
    // Joined in the folder's own style: C:/tools/p4.exe, C:\tools\p4.exe.
    const bool slashes =
        folder.find(L'\\') == std::wstring::npos && folder.find(L'/') != std::wstring::npos;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += slashes ? L'/' : L'\\';
    const std::wstring stem = folder + *wide;
    if (hasExtension) {
      if (isFile(stem)) return {stem, Error()};
      continue;
    }
    for (const wchar_t* extension : {L".exe", L".com"})
      if (isFile(stem + extension)) return {stem + extension, Error()};
    for (const wchar_t* extension : {L".bat", L".cmd"})
      if (batch.empty() && isFile(stem + extension)) batch = stem + extension;
  }
  return {L"", notFound(name, batch)};
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// The environment as Windows holds it, and a child's block of it.
#include "child_environment.h"

#include <algorithm>

#include "process/environment.h"
#include "wide_text.h"
#include "windows_api.h"

namespace p4::detail {
namespace {

wchar_t upper(wchar_t c) noexcept {
  return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Names without case, by their UTF-16 code units folded to upper case.
bool nameBefore(std::wstring_view a, std::wstring_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
  return a.size() < b.size();
}

std::wstring_view wideName(std::wstring_view entry) noexcept {
  return entry.substr(0, entry.find(L'=', 1));
}

}  // namespace

std::vector<std::string> currentEnvironmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    std::wstring_view view(entry);
    entries.push_back(toUtf8(view));
    entry += view.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

std::optional<std::wstring> environmentBlock(std::span<const std::string_view> entries) {
  std::vector<std::wstring> wide;
  wide.reserve(entries.size());
  for (std::string_view entry : entries) {
    if (entry.empty()) continue;
    std::optional<std::wstring> converted = toWide(entry);
    if (!converted) return std::nullopt;
    wide.push_back(std::move(*converted));
  }
  std::stable_sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
    return nameBefore(wideName(a), wideName(b));
  });
  std::wstring block;
  for (const std::wstring& entry : wide) {
    block += entry;
    block += L'\0';
  }
  // An empty block is two zeros.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace p4::detail

// SPDX-License-Identifier: MIT
// The index of a map's literal starts.
#include "map_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace p4::detail {

namespace {

constexpr std::uint32_t kNone = 0;  // the root is never a child

std::uint8_t keyByte(char c, bool fold) noexcept {
  if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return static_cast<std::uint8_t>(c);
}

}  // namespace

std::uint32_t MapIndex::child(std::uint32_t node, std::uint8_t byte) const noexcept {
  const Node& n = nodes_[node];
  auto at = std::lower_bound(n.bytes.begin(), n.bytes.end(), byte);
  if (at == n.bytes.end() || *at != byte) return kNone;
  return n.children[static_cast<std::size_t>(at - n.bytes.begin())];
}

void MapIndex::add(std::string_view head, std::uint32_t line, bool fold) {
  if (nodes_.empty()) nodes_.emplace_back();
  std::uint32_t node = 0;
  for (char c : head) {
    const std::uint8_t byte = keyByte(c, fold);
    std::uint32_t next = child(node, byte);
    if (next == kNone) {
      next = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
      Node& n = nodes_[node];
      auto at = std::lower_bound(n.bytes.begin(), n.bytes.end(), byte);
      const std::ptrdiff_t offset = at - n.bytes.begin();
      n.bytes.insert(at, byte);
      n.children.insert(n.children.begin() + offset, next);
    }
    node = next;
  }
  nodes_[node].lines.push_back(line);
}

void MapIndex::candidates(std::string_view path, bool fold,
                          std::vector<std::uint32_t>& lines) const {
  if (nodes_.empty()) return;
  std::uint32_t node = 0;
  for (std::size_t at = 0;; ++at) {
    const Node& n = nodes_[node];
    lines.insert(lines.end(), n.lines.begin(), n.lines.end());
    if (at == path.size()) return;
    node = child(node, keyByte(path[at], fold));
    if (node == kNone) return;
  }
}

}  // namespace p4::detail

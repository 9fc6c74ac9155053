// SPDX-License-Identifier: MIT
// The index of a map's literal starts: a byte tree built from them, then
// laid out flat with every chain of single bytes folded into one edge.
#include "map_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace p4::detail {

namespace {

std::uint8_t keyByte(char c, bool fold) noexcept {
  if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return static_cast<std::uint8_t>(c);
}

// The tree as it is built: one node per byte.
struct ByteNode {
  std::vector<std::uint32_t> lines;
  std::map<std::uint8_t, std::uint32_t> children;
};

std::vector<ByteNode> byteTree(const std::vector<std::string_view>& heads, bool fold) {
  std::vector<ByteNode> tree(1);
  for (std::uint32_t line = 0; line < heads.size(); ++line) {
    std::uint32_t node = 0;
    for (char c : heads[line]) {
      const std::uint8_t byte = keyByte(c, fold);
      auto found = tree[node].children.find(byte);
      if (found == tree[node].children.end()) {
        const auto next = static_cast<std::uint32_t>(tree.size());
        tree[node].children.emplace(byte, next);
        tree.emplace_back();
        node = next;
      } else {
        node = found->second;
      }
    }
    tree[node].lines.push_back(line);
  }
  return tree;
}

}  // namespace

void MapIndex::build(const std::vector<std::string_view>& heads, bool fold) {
  nodes_.clear();
  edges_.clear();
  lines_.clear();
  childBytes_.clear();
  children_.clear();
  const std::vector<ByteNode> tree = byteTree(heads, fold);
  // Each flat node, from the byte node where its edge ends; the root's edge
  // is empty. Breadth first, so that a node's children lie side by side.
  std::vector<std::uint32_t> ends = {0};
  nodes_.emplace_back();
  for (std::size_t at = 0; at < ends.size(); ++at) {
    const ByteNode& end = tree[ends[at]];
    nodes_[at].linesBegin = static_cast<std::uint32_t>(lines_.size());
    nodes_[at].linesCount = static_cast<std::uint32_t>(end.lines.size());
    lines_.insert(lines_.end(), end.lines.begin(), end.lines.end());
    nodes_[at].childrenBegin = static_cast<std::uint32_t>(children_.size());
    nodes_[at].childrenCount = static_cast<std::uint32_t>(end.children.size());
    for (const auto& [byte, first] : end.children) {
      Node child;
      child.edgeBegin = static_cast<std::uint32_t>(edges_.size());
      edges_.push_back(static_cast<char>(byte));
      std::uint32_t last = first;
      while (tree[last].lines.empty() && tree[last].children.size() == 1) {
        edges_.push_back(static_cast<char>(tree[last].children.begin()->first));
        last = tree[last].children.begin()->second;
      }
      child.edgeLength = static_cast<std::uint32_t>(edges_.size()) - child.edgeBegin;
      childBytes_.push_back(byte);
      children_.push_back(static_cast<std::uint32_t>(nodes_.size()));
      nodes_.push_back(child);
      ends.push_back(last);
    }
  }
}

void MapIndex::candidates(std::string_view path, bool fold, LineList& lines) const {
  if (nodes_.empty()) return;
  std::size_t at = 0;
  for (std::uint32_t n = 0;;) {
    const Node& node = nodes_[n];
    if (path.size() - at < node.edgeLength) return;
    for (std::uint32_t k = 0; k < node.edgeLength; ++k)
      if (keyByte(path[at + k], fold) != static_cast<std::uint8_t>(edges_[node.edgeBegin + k]))
        return;
    at += node.edgeLength;
    for (std::uint32_t k = 0; k < node.linesCount; ++k) lines.push(lines_[node.linesBegin + k]);
    if (at == path.size()) return;
    const std::uint8_t next = keyByte(path[at], fold);
    const std::uint8_t* first = childBytes_.data() + node.childrenBegin;
    const std::uint8_t* last = first + node.childrenCount;
    const std::uint8_t* found = std::lower_bound(first, last, next);
    if (found == last || *found != next) return;
    n = children_[static_cast<std::size_t>(found - childBytes_.data())];
  }
}

}  // namespace p4::detail

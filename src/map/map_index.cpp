// SPDX-License-Identifier: MIT
// The index of a map's literal starts: a tree whose edges hold the bytes
// that chains of single children would, grown line by line, its lists
// kept newest first so that a walk gives the lines from the last back.
#include "map_index.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace p4::detail {

std::uint32_t MapIndex::childOf(std::uint32_t node, char byte) const noexcept {
  for (std::uint32_t c = nodes_[node].firstChild; c != kNone; c = nodes_[c].nextSibling)
    if (keys_[nodes_[c].keyBegin] == byte) return c;
  return kNone;
}

// Puts a node between `parent` and its `child`, the child's edge cut after
// `at` bytes; gives the new node.
std::uint32_t MapIndex::split(std::uint32_t parent, std::uint32_t child, std::uint32_t at) {
  const auto middle = static_cast<std::uint32_t>(nodes_.size());
  Node node;
  node.keyBegin = nodes_[child].keyBegin;
  node.keyLength = at;
  node.firstChild = child;
  node.nextSibling = nodes_[child].nextSibling;
  nodes_.push_back(node);
  nodes_[child].keyBegin += at;
  nodes_[child].keyLength -= at;
  nodes_[child].nextSibling = kNone;
  if (nodes_[parent].firstChild == child) {
    nodes_[parent].firstChild = middle;
  } else {
    std::uint32_t before = nodes_[parent].firstChild;
    while (nodes_[before].nextSibling != child) before = nodes_[before].nextSibling;
    nodes_[before].nextSibling = middle;
  }
  return middle;
}

void MapIndex::add(std::string_view head, std::uint32_t line) {
  std::uint32_t node = 0;
  std::size_t at = 0;
  while (at < head.size()) {
    const std::uint32_t child = childOf(node, key(head[at]));
    if (child == kNone) {
      Node leaf;
      leaf.keyBegin = static_cast<std::uint32_t>(keys_.size());
      leaf.keyLength = static_cast<std::uint32_t>(head.size() - at);
      for (std::size_t k = at; k < head.size(); ++k) keys_.push_back(key(head[k]));
      leaf.nextSibling = nodes_[node].firstChild;
      nodes_[node].firstChild = static_cast<std::uint32_t>(nodes_.size());
      node = nodes_[node].firstChild;
      nodes_.push_back(leaf);
      at = head.size();
      break;
    }
    const Node& c = nodes_[child];
    std::uint32_t same = 0;
    while (same < c.keyLength && at + same < head.size() &&
           keys_[c.keyBegin + same] == key(head[at + same]))
      ++same;
    node = same == c.keyLength ? child : split(node, child, same);
    at += same;
  }
  entries_.push_back({line, nodes_[node].entries});
  nodes_[node].entries = static_cast<std::uint32_t>(entries_.size() - 1);
}

Candidates::Candidates(const MapIndex& index, std::string_view path) : index_(index) {
  std::uint32_t node = 0;
  std::size_t at = 0;
  for (;;) {
    const MapIndex::Node& n = index.nodes_[node];
    if (n.entries != MapIndex::kNone) heads_.push_back(n.entries);
    if (at == path.size()) break;
    const std::uint32_t child = index.childOf(node, index.key(path[at]));
    if (child == MapIndex::kNone) break;
    const MapIndex::Node& c = index.nodes_[child];
    if (path.size() - at < c.keyLength) break;
    bool same = true;
    for (std::uint32_t k = 0; k < c.keyLength && same; ++k)
      same = index.keys_[c.keyBegin + k] == index.key(path[at + k]);
    if (!same) break;
    at += c.keyLength;
    node = child;
  }
  std::make_heap(heads_.begin(), heads_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return index.entries_[a].line < index.entries_[b].line;
  });
}

bool Candidates::next(std::uint32_t& line) {
  if (heads_.empty()) return false;
  auto lower = [&](std::uint32_t a, std::uint32_t b) {
    return index_.entries_[a].line < index_.entries_[b].line;
  };
  std::pop_heap(heads_.begin(), heads_.end(), lower);
  const MapIndex::Entry& entry = index_.entries_[heads_.back()];
  line = entry.line;
  if (entry.next == MapIndex::kNone) {
    heads_.pop_back();
  } else {
    heads_.back() = entry.next;
    std::push_heap(heads_.begin(), heads_.end(), lower);
  }
  return true;
}

}  // namespace p4::detail

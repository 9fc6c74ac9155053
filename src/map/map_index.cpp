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

namespace {

std::uint64_t slotKey(std::uint32_t node, char byte) noexcept {
  return ((static_cast<std::uint64_t>(node) << 8) | static_cast<std::uint8_t>(byte)) + 1;
}

std::size_t slotOf(std::uint64_t key, std::size_t mask) noexcept {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

std::uint32_t MapIndex::childOf(std::uint32_t node, char byte) const noexcept {
  if (trimmed_) {
    const Node& n = nodes_[node];
    if (n.childCount <= kInlineChildren) {
      for (std::uint32_t k = 0; k < n.childCount; ++k)
        if (n.childBytes[k] == byte) return n.childBegin + k;
      return kNone;
    }
    for (std::uint32_t k = n.childBegin; k < n.childBegin + n.childCount; ++k)
      if (firstBytes_[k] == byte) return k;
    return kNone;
  }
  if (slots_.empty()) return kNone;
  const std::uint64_t key = slotKey(node, byte);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = slotOf(key, mask);; at = (at + 1) & mask) {
    if (slots_[at].key == key) return slots_[at].child;
    if (slots_[at].key == 0) return kNone;
  }
}

void MapIndex::setChild(std::uint32_t node, char byte, std::uint32_t child) {
  if (2 * (used_ + 1) > slots_.size()) {
    std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old)
      if (s.key != 0) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = slotOf(s.key, mask);
        while (slots_[at].key != 0) at = (at + 1) & mask;
        slots_[at] = s;
        ++used_;
      }
  }
  const std::uint64_t key = slotKey(node, byte);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = slotOf(key, mask);
  while (slots_[at].key != 0 && slots_[at].key != key) at = (at + 1) & mask;
  if (slots_[at].key == 0) ++used_;
  slots_[at] = {key, child};
}

// Puts a node between `parent` and its `child`, the child's edge cut after
// `at` bytes; gives the new node.
std::uint32_t MapIndex::split(std::string_view text, std::uint32_t parent, std::uint32_t child,
                              std::uint32_t at) {
  const auto middle = static_cast<std::uint32_t>(nodes_.size());
  Node node;
  node.keyBegin = nodes_[child].keyBegin;
  node.keyLength = at;
  nodes_.push_back(node);
  nodes_[child].keyBegin += at;
  nodes_[child].keyLength -= at;
  setChild(parent, key(text[node.keyBegin]), middle);
  setChild(middle, key(text[nodes_[child].keyBegin]), child);
  return middle;
}

void MapIndex::trim() {
  if (trimmed_) return;
  // Each node's children, by parent and byte.
  struct Link {
    std::uint32_t parent;
    char byte;
    std::uint32_t child;
  };
  std::vector<Link> links;
  links.reserve(used_);
  for (const Slot& s : slots_)
    if (s.key != 0)
      links.push_back({static_cast<std::uint32_t>((s.key - 1) >> 8),
                       static_cast<char>((s.key - 1) & 0xff), s.child});
  std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.byte < b.byte;
  });
  std::vector<std::uint32_t> firstLink(nodes_.size() + 1, 0);
  for (const Link& l : links) ++firstLink[l.parent + 1];
  for (std::size_t k = 1; k < firstLink.size(); ++k) firstLink[k] += firstLink[k - 1];
  // Breadth first: the new number of each node, and the nodes in that order.
  std::vector<std::uint32_t> order = {0};
  std::vector<std::uint32_t> number(nodes_.size(), 0);
  for (std::size_t at = 0; at < order.size(); ++at)
    for (std::uint32_t k = firstLink[order[at]]; k < firstLink[order[at] + 1]; ++k) {
      number[links[k].child] = static_cast<std::uint32_t>(order.size());
      order.push_back(links[k].child);
    }
  std::vector<Node> laid(nodes_.size());
  firstBytes_.assign(nodes_.size(), 0);
  for (std::size_t at = 0; at < order.size(); ++at) {
    Node node = nodes_[order[at]];
    const std::uint32_t first = firstLink[order[at]];
    node.childCount = firstLink[order[at] + 1] - first;
    node.childBegin = node.childCount == 0 ? 0 : number[links[first].child];
    for (std::uint32_t k = 0; k < node.childCount; ++k) {
      firstBytes_[node.childBegin + k] = links[first + k].byte;
      if (k < kInlineChildren) node.childBytes[k] = links[first + k].byte;
    }
    laid[at] = node;
  }
  nodes_.swap(laid);
  // Each node's lines side by side, newest first, in the order of the nodes.
  std::vector<Entry> entries;
  entries.reserve(entries_.size());
  for (Node& node : nodes_) {
    const std::uint32_t first = node.entries;
    if (first == kNone) continue;
    node.entries = static_cast<std::uint32_t>(entries.size());
    for (std::uint32_t e = first; e != kNone; e = entries_[e].next)
      entries.push_back({entries_[e].line, static_cast<std::uint32_t>(entries.size() + 1)});
    entries.back().next = kNone;
  }
  entries_.swap(entries);
  std::vector<Slot>().swap(slots_);
  used_ = 0;
  trimmed_ = true;
}

void MapIndex::untrim() {
  trimmed_ = false;
  for (std::uint32_t n = 0; n < nodes_.size(); ++n)
    for (std::uint32_t k = nodes_[n].childBegin; k < nodes_[n].childBegin + nodes_[n].childCount;
         ++k)
      setChild(n, firstBytes_[k], k);
  std::vector<char>().swap(firstBytes_);
}

void MapIndex::add(std::string_view text, std::uint32_t begin, std::uint32_t length,
                   std::uint32_t line) {
  if (trimmed_) untrim();
  const std::string_view head = text.substr(begin, length);
  std::uint32_t node = 0;
  std::uint32_t at = 0;
  while (at < head.size()) {
    const std::uint32_t child = childOf(node, key(head[at]));
    if (child == kNone) {
      Node leaf;
      leaf.keyBegin = begin + at;
      leaf.keyLength = length - at;
      const auto added = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(leaf);
      setChild(node, key(head[at]), added);
      node = added;
      break;
    }
    const Node& c = nodes_[child];
    std::uint32_t same = 0;
    while (same < c.keyLength && at + same < head.size() &&
           key(text[c.keyBegin + same]) == key(head[at + same]))
      ++same;
    node = same == c.keyLength ? child : split(text, node, child, same);
    at += same;
  }
  entries_.push_back({line, nodes_[node].entries});
  nodes_[node].entries = static_cast<std::uint32_t>(entries_.size() - 1);
}

bool Candidates::lower(std::uint32_t a, std::uint32_t b) const noexcept {
  return index_.entries_[a].line < index_.entries_[b].line;
}

Candidates::Candidates(const MapIndex& index, std::string_view text, std::string_view path)
    : index_(index), heads_(small_) {
  std::uint32_t node = 0;
  std::size_t at = 0;
  for (;;) {
    const MapIndex::Node& n = index.nodes_[node];
    if (n.entries != MapIndex::kNone) {
      if (count_ == std::size(small_)) {
        large_.assign(small_, small_ + count_);
        heads_ = nullptr;
      }
      if (heads_ == nullptr) {
        large_.push_back(n.entries);
      } else {
        heads_[count_] = n.entries;
      }
      ++count_;
    }
    if (at == path.size()) break;
    const std::uint32_t child = index.childOf(node, index.key(path[at]));
    if (child == MapIndex::kNone) break;
    const MapIndex::Node& c = index.nodes_[child];
    if (path.size() - at < c.keyLength) break;
    bool same = true;
    for (std::uint32_t k = 1; k < c.keyLength && same; ++k)
      same = index.key(text[c.keyBegin + k]) == index.key(path[at + k]);
    if (!same) break;
    at += c.keyLength;
    node = child;
  }
  if (heads_ == nullptr) heads_ = large_.data();
  std::make_heap(heads_, heads_ + count_,
                 [this](std::uint32_t a, std::uint32_t b) { return lower(a, b); });
}

bool Candidates::next(std::uint32_t& line) {
  if (count_ == 0) return false;
  auto order = [this](std::uint32_t a, std::uint32_t b) { return lower(a, b); };
  std::pop_heap(heads_, heads_ + count_, order);
  const MapIndex::Entry& entry = index_.entries_[heads_[count_ - 1]];
  line = entry.line;
  if (entry.next == MapIndex::kNone) {
    --count_;
  } else {
    heads_[count_ - 1] = entry.next;
    std::push_heap(heads_, heads_ + count_, order);
  }
  return true;
}

}  // namespace p4::detail

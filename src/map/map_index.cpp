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

// Builds a compressed prefix tree over literal starts and walks it along a path to list the lines
// whose starts begin that path, highest line first. The nodes have two layouts, told apart by
// trimmed_: linked siblings while lines are added, and consecutive children with their count in
// `sibling` once trimmed; childOf reads either. add undoes a trim before it changes the tree.
// Candidates gathers one list head per node with lines, makes a heap of the heads, and next then
// merges the lists lazily.
std::uint32_t MapIndex::childOf(std::uint32_t node, char byte) const noexcept {
  const Node& n = nodes_[node];
  if (!trimmed_) {
    for (std::uint32_t c = n.child; c != kNone; c = nodes_[c].sibling)
      if (nodes_[c].first == byte) return c;
    return kNone;
  }
  if (n.sibling <= kInlineChildren) {
    for (std::uint32_t k = 0; k < n.sibling; ++k)
      if (n.childBytes[k] == byte) return n.child + k;
    return kNone;
  }
  for (std::uint32_t k = n.child; k < n.child + n.sibling; ++k)
    if (nodes_[k].first == byte) return k;
  return kNone;
}

// Puts a node between `parent` and its `child`, the child's edge cut after
// `at` bytes; gives the new node.
std::uint32_t MapIndex::split(std::string_view text, std::uint32_t parent, std::uint32_t child,
                              std::uint32_t at) {
  const auto middle = static_cast<std::uint32_t>(nodes_.size());
  Node node;
  node.keyBegin = nodes_[child].keyBegin;
  node.keyLength = at;
  node.first = nodes_[child].first;
  node.child = child;
  node.sibling = nodes_[child].sibling;
  nodes_.push_back(node);
  // Taken only after the push, which may move the nodes. The child keeps its number, so its own
  // lines and nodeOfLine_ still hold.
  Node& cut = nodes_[child];
  cut.keyBegin += at;
  cut.keyLength -= at;
  cut.first = key(text[cut.keyBegin]);
  cut.sibling = kNone;
  if (nodes_[parent].child == child) {
    nodes_[parent].child = middle;
  } else {
    // The link to replace lies in an earlier sibling; the search ends only because `child` is in
    // this parent's list.
    std::uint32_t before = nodes_[parent].child;
    while (nodes_[before].sibling != child) before = nodes_[before].sibling;
    nodes_[before].sibling = middle;
  }
  return middle;
}

void MapIndex::trim() {
  if (trimmed_) return;
  // Breadth first: the nodes in their new order, and each one's number.
  std::vector<std::uint32_t> order = {0};
  std::vector<std::uint32_t> number(nodes_.size(), 0);
  for (std::size_t at = 0; at < order.size(); ++at)
    for (std::uint32_t c = nodes_[order[at]].child; c != kNone; c = nodes_[c].sibling) {
      // A node's children are numbered one after another, so a start and a count can replace their
      // links.
      number[c] = static_cast<std::uint32_t>(order.size());
      order.push_back(c);
    }
  std::vector<Node> laid(nodes_.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    Node node = nodes_[order[at]];
    std::uint32_t count = 0;
    for (std::uint32_t c = node.child; c != kNone; c = nodes_[c].sibling, ++count)
      if (count < kInlineChildren) node.childBytes[count] = nodes_[c].first;
    // With three children numbered 5 to 7, `child` becomes 5 and `sibling` 3; a leaf gets kNone
    // and 0.
    node.child = count == 0 ? kNone : number[node.child];
    node.sibling = count;
    laid[at] = node;
  }
  nodes_.swap(laid);
  for (std::uint32_t& node : nodeOfLine_) node = number[node];
  above_.assign(nodes_.size(), kNone);
  // A parent's number is below its children's, so above_[n] is final when n is reached; a node
  // without lines hands its own link down.
  for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
    const Node& node = nodes_[n];
    const std::uint32_t up = node.entries != kNone ? n : above_[n];
    for (std::uint32_t k = 0; k < node.sibling; ++k) above_[node.child + k] = up;
  }
  // Each node's lines side by side, newest first, in the order of the nodes.
  std::vector<Entry> entries;
  entries.reserve(entries_.size());
  for (Node& node : nodes_) {
    const std::uint32_t first = node.entries;
    if (first == kNone) continue;
    node.entries = static_cast<std::uint32_t>(entries.size());
    // The entry being pushed gets index entries.size(), so + 1 names the one after it; the last
    // link is closed with kNone afterwards.
    for (std::uint32_t e = first; e != kNone; e = entries_[e].next)
      entries.push_back({entries_[e].line, static_cast<std::uint32_t>(entries.size() + 1)});
    entries.back().next = kNone;
  }
  entries_.swap(entries);
  trimmed_ = true;
}

void MapIndex::untrim() {
  above_.clear();
  above_.shrink_to_fit();
  // Copied first, since linking one node's children overwrites the `sibling` fields that hold the
  // children's own counts. No node moves, so nodeOfLine_ and the entry lists stay valid.
  std::vector<std::uint32_t> counts(nodes_.size());
  for (std::size_t n = 0; n < nodes_.size(); ++n) counts[n] = nodes_[n].sibling;
  for (std::size_t n = 0; n < nodes_.size(); ++n) nodes_[n].sibling = kNone;
  for (std::size_t n = 0; n < nodes_.size(); ++n)
    for (std::uint32_t k = 0; k + 1 < counts[n]; ++k)
      nodes_[nodes_[n].child + k].sibling = nodes_[n].child + k + 1;
  trimmed_ = false;
}

void MapIndex::add(std::string_view text, std::uint32_t begin, std::uint32_t length,
                   std::uint32_t line) {
  if (trimmed_) untrim();
  const std::string_view head = text.substr(begin, length);
  std::uint32_t node = 0;
  std::uint32_t at = 0;
  // With only `//depot/a/` in the tree, `//depot/b/` shares 8 bytes, splits there, then finds no
  // child for `b` and adds a leaf holding `b/`. An empty start skips the loop and its line goes to
  // the root.
  while (at < head.size()) {
    const std::uint32_t child = childOf(node, key(head[at]));
    if (child == kNone) {
      Node leaf;
      leaf.keyBegin = begin + at;
      leaf.keyLength = length - at;
      leaf.first = key(head[at]);
      leaf.sibling = nodes_[node].child;
      const auto added = static_cast<std::uint32_t>(nodes_.size());
      nodes_.push_back(leaf);
      nodes_[node].child = added;
      node = added;
      break;
    }
    const Node& c = nodes_[child];
    std::uint32_t same = 0;
    while (same < c.keyLength && at + same < head.size() &&
           key(text[c.keyBegin + same]) == key(head[at + same]))
      ++same;
    // `same` is at least 1, as childOf matched the first byte, so a split never leaves an empty
    // edge.
    node = same == c.keyLength ? child : split(text, node, child, same);
    at += same;
  }
  // The new entry becomes the list's head; as line numbers rise, each list falls, which the merge
  // in Candidates relies on.
  entries_.push_back({line, nodes_[node].entries});
  nodeOfLine_.push_back(node);
  nodes_[node].entries = static_cast<std::uint32_t>(entries_.size() - 1);
}

bool Candidates::lower(std::uint32_t a, std::uint32_t b) const noexcept {
  return index_.entries_[a].line < index_.entries_[b].line;
}

void Candidates::push(std::uint32_t entry) {
  // The 17th head moves them all to large_. heads_ then stays null until walk has pushed the last
  // one, since the vector may move as it grows.
  if (count_ == std::size(small_)) {
    large_.assign(small_, small_ + count_);
    heads_ = nullptr;
  }
  if (heads_ == nullptr) {
    large_.push_back(entry);
  } else {
    heads_[count_] = entry;
  }
  ++count_;
}

Candidates::Candidates(const MapIndex& index, std::string_view text, std::string_view path)
    : index_(index), heads_(small_) {
  walk(text, path, 0, 0);
}

Candidates::Candidates(const MapIndex& index, std::string_view text, std::string_view path,
                       std::uint32_t node, std::size_t headLength)
    : index_(index), heads_(small_) {
  // Only trim fills above_. The links leave out `node` itself, whose lines walk pushes.
  for (std::uint32_t up = index.above_[node]; up != MapIndex::kNone; up = index.above_[up])
    push(index.nodes_[up].entries);
  walk(text, path, node, headLength);
}

void Candidates::walk(std::string_view text, std::string_view path, std::uint32_t node,
                      std::size_t at) {
  const MapIndex& index = index_;
  for (;;) {
    const MapIndex::Node& n = index.nodes_[node];
    if (n.entries != MapIndex::kNone) push(n.entries);
    if (at == path.size()) break;
    const std::uint32_t child = index.childOf(node, index.key(path[at]));
    if (child == MapIndex::kNone) break;
    const MapIndex::Node& c = index.nodes_[child];
    // An edge longer than the rest of the path cannot match, and the check keeps the loop below
    // inside the path.
    if (path.size() - at < c.keyLength) break;
    bool same = true;
    for (std::uint32_t k = 1; k < c.keyLength && same; ++k)
      same = index.key(text[c.keyBegin + k]) == index.key(path[at + k]);
    if (!same) break;
    at += c.keyLength;
    node = child;
  }
  if (heads_ == nullptr) heads_ = large_.data();
  // Each head is the highest line of its list, so the heap's top is the highest line left overall.
  std::make_heap(heads_, heads_ + count_,
                 [this](std::uint32_t a, std::uint32_t b) { return lower(a, b); });
}

bool Candidates::next(std::uint32_t& line) {
  if (count_ == 0) return false;
  auto order = [this](std::uint32_t a, std::uint32_t b) { return lower(a, b); };
  // Lists 9, 4 and 7 give 9, 7, 4: the top moves to the back, where its successor replaces it or
  // the list is dropped.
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

// SPDX-License-Identifier: MIT
// The index of one side of a map's lines: a tree of their literal starts
// (the text up to the first wildcard), grown a line at a time, walked
// along a path to give the lines that can match it, from the last back.
#ifndef DEPOTDUMP_MAP_MAP_INDEX_H
#define DEPOTDUMP_MAP_MAP_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

class MapIndex;

// The lines whose literal start begins a path, from the last line back:
// the lists of the tree's nodes along the path, merged.
class Candidates {
 public:
  Candidates(const MapIndex& index, std::string_view path);
  // The next line, lower than any before; false when there are none.
  bool next(std::uint32_t& line);

 private:
  const MapIndex& index_;
  // Per node on the path, its next entry; a heap on the entries' lines.
  std::vector<std::uint32_t> heads_;
};

class MapIndex {
 public:
  // `fold`: keys compare without case. A backslash is always keyed as a
  // slash, so that a Windows side is found by a path of either.
  explicit MapIndex(bool fold) : fold_(fold) { nodes_.emplace_back(); }

  // Adds line `line` (higher than every line added before) of start `head`.
  void add(std::string_view head, std::uint32_t line);
  std::size_t bytes() const noexcept {
    return nodes_.capacity() * sizeof(Node) + entries_.capacity() * sizeof(Entry) +
           keys_.capacity();
  }

 private:
  friend class Candidates;
  static constexpr std::uint32_t kNone = 0xffffffff;

  // A node: the bytes of the edge from its parent (in keys_), its first
  // child and its next sibling, and the newest entry of its lines.
  struct Node {
    std::uint32_t keyBegin = 0, keyLength = 0;
    std::uint32_t firstChild = kNone, nextSibling = kNone;
    std::uint32_t entries = kNone;
  };
  // One line of a node; `next` is the node's line before it.
  struct Entry {
    std::uint32_t line;
    std::uint32_t next;
  };

  char key(char c) const noexcept {
    if (fold_ && c >= 'A' && c <= 'Z') return static_cast<char>(c + ('a' - 'A'));
    return c == '\\' ? '/' : c;
  }
  std::uint32_t childOf(std::uint32_t node, char byte) const noexcept;
  std::uint32_t split(std::uint32_t parent, std::uint32_t child, std::uint32_t at);

  bool fold_;
  std::vector<Node> nodes_;
  std::vector<Entry> entries_;
  std::string keys_;
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_MAP_INDEX_H

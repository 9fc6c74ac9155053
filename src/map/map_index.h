// SPDX-License-Identifier: MIT
// The index of one side of a map's lines: a tree of their literal starts
// (the text up to the first wildcard), grown a line at a time, walked
// along a path to give the lines that can match it, from the last back.
#ifndef DEPOTDUMP_MAP_MAP_INDEX_H
#define DEPOTDUMP_MAP_MAP_INDEX_H

#include <array>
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
  // `text`: the text the index's keys lie in.
  Candidates(const MapIndex& index, std::string_view text, std::string_view path);
  // The same for a path that begins with a line's literal start
  // (`headLength` bytes, as the line's place does), which ends at `node`
  // of a trimmed index: the walk starts there, and the nodes above it with
  // lines are found by their links, without reading the path's way down
  // to it again.
  Candidates(const MapIndex& index, std::string_view text, std::string_view path,
             std::uint32_t node, std::size_t headLength);
  Candidates(const Candidates&) = delete;
  Candidates& operator=(const Candidates&) = delete;
  // The next line, lower than any before; false when there are none.
  bool next(std::uint32_t& line);

 private:
  bool lower(std::uint32_t a, std::uint32_t b) const noexcept;
  void push(std::uint32_t entry);
  // Takes the lines of `node` and of the nodes below it along the path
  // from `at`, then orders them.
  void walk(std::string_view text, std::string_view path, std::uint32_t node, std::size_t at);

  const MapIndex& index_;
  // Per node on the path, its next entry; a heap on the entries' lines,
  // on the stack while the path passes few nodes with lines.
  std::uint32_t* heads_;
  std::size_t count_ = 0;
  std::uint32_t small_[16];
  std::vector<std::uint32_t> large_;
};

class MapIndex {
 public:
  // `fold`: keys compare without case. A backslash is always keyed as a
  // slash, so that a Windows side is found by a path of either.
  explicit MapIndex(bool fold) : fold_(fold) { nodes_.emplace_back(); }

  // Adds line `line` (a number higher than every line's added before,
  // which the walks give), whose start is text[begin, begin + length);
  // `text` is only ever appended to.
  void add(std::string_view text, std::uint32_t begin, std::uint32_t length, std::uint32_t line);
  // Lays the tree out for reading: nodes breadth first, each node's
  // children side by side, each node's lines side by side; the next add
  // undoes it.
  void trim();
  bool trimmed() const noexcept { return trimmed_; }
  // The node the start of the `added`-th line added (from 0) ends at.
  std::uint32_t nodeOf(std::uint32_t added) const noexcept { return nodeOfLine_[added]; }

 private:
  friend class Candidates;
  static constexpr std::uint32_t kNone = 0xffffffff;
  static constexpr std::uint32_t kInlineChildren = 11;

  // A node: the bytes of the edge from its parent (in the text), the first
  // of them keyed, and the newest entry of its lines. While lines are
  // added, `child` is its first child and `sibling` its parent's next
  // child. Once trimmed, its children are nodes `child` to `child` +
  // `sibling` - 1, and the first bytes of their edges are in `childBytes`
  // while there are few, so that a step down reads one node.
  struct Node {
    std::uint32_t keyBegin = 0, keyLength = 0;
    std::uint32_t entries = kNone;
    std::uint32_t child = kNone;
    std::uint32_t sibling = kNone;
    char first = 0;
    std::array<char, kInlineChildren> childBytes{};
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
  void untrim();
  std::uint32_t split(std::string_view text, std::uint32_t parent, std::uint32_t child,
                      std::uint32_t at);

  bool fold_;
  std::vector<Node> nodes_;
  std::vector<Entry> entries_;
  // Per line added, in turn, the node its start ends at; once trimmed,
  // per node, the nearest node above it that has lines (kNone at the top).
  std::vector<std::uint32_t> nodeOfLine_;
  std::vector<std::uint32_t> above_;
  bool trimmed_ = false;
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_MAP_INDEX_H

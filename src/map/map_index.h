// SPDX-License-Identifier: MIT
// The index of one side of a map's lines: a tree of their literal starts
// (the text up to the first wildcard), walked along a path to find the
// lines that can match it.
#ifndef DEPOTDUMP_MAP_MAP_INDEX_H
#define DEPOTDUMP_MAP_MAP_INDEX_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

// A list of line numbers that lives on the stack while it is short.
class LineList {
 public:
  void push(std::uint32_t line) {
    if (size_ < inline_.size())
      inline_[size_] = line;
    else
      spill(line);
    ++size_;
  }
  std::uint32_t* begin() noexcept {
    return size_ <= inline_.size() ? inline_.data() : more_.data();
  }
  std::uint32_t* end() noexcept { return begin() + size_; }
  std::size_t size() const noexcept { return size_; }

 private:
  void spill(std::uint32_t line) {
    if (more_.empty()) more_.assign(inline_.begin(), inline_.end());
    more_.push_back(line);
  }
  std::array<std::uint32_t, 32> inline_;
  std::vector<std::uint32_t> more_;
  std::size_t size_ = 0;
};

class MapIndex {
 public:
  // Builds the index of the lines' literal starts, heads[i] being line i's.
  void build(const std::vector<std::string_view>& heads, bool fold);
  // Adds to `lines` every line whose literal start begins `path`, in no
  // particular order.
  void candidates(std::string_view path, bool fold, LineList& lines) const;

 private:
  // A node of the tree, its chain of single bytes folded into one edge:
  // the bytes from its parent to it, the lines whose start ends here, and
  // its children, each told by the first byte of its edge.
  struct Node {
    std::uint32_t edgeBegin = 0, edgeLength = 0;
    std::uint32_t linesBegin = 0, linesCount = 0;
    std::uint32_t childrenBegin = 0, childrenCount = 0;
  };

  std::vector<Node> nodes_;
  std::string edges_;
  std::vector<std::uint32_t> lines_;
  std::vector<std::uint8_t> childBytes_;
  std::vector<std::uint32_t> children_;
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_MAP_INDEX_H

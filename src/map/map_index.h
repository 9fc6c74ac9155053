// SPDX-License-Identifier: MIT
// The index of one side of a map's lines: a tree of their literal starts
// (the text up to the first wildcard), walked along a path to find the
// lines that can match it.
#ifndef DEPOTDUMP_MAP_MAP_INDEX_H
#define DEPOTDUMP_MAP_MAP_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace p4::detail {

class MapIndex {
 public:
  // Indexes line `line` under its literal start.
  void add(std::string_view head, std::uint32_t line, bool fold);
  void clear() noexcept { nodes_.clear(); }
  // Appends to `lines` every line whose literal start begins `path`, in no
  // particular order.
  void candidates(std::string_view path, bool fold, std::vector<std::uint32_t>& lines) const;

 private:
  struct Node {
    std::vector<std::uint32_t> lines;
    // Children by byte, kept sorted.
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> children;
  };
  std::uint32_t child(std::uint32_t node, std::uint8_t byte) const noexcept;

  std::vector<Node> nodes_;
};

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_MAP_INDEX_H

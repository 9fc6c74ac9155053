// SPDX-License-Identifier: MIT
// A view line's text split into its mark and its one or two sides, quotes
// removed.
#ifndef DEPOTDUMP_MAP_VIEW_LINE_H
#define DEPOTDUMP_MAP_VIEW_LINE_H

#include <depotdump/map.h>

#include <optional>
#include <string>
#include <string_view>

namespace p4::detail {

struct ViewLineSides {
  MapType type = MapType::include;
  std::string left;
  std::optional<std::string> right;  // absent on a one-sided line
};

// The line's mark and sides; nullopt, and the reason, when it is empty, a
// quote is unbalanced or stands inside a side, or it holds more than two
// sides.
std::optional<ViewLineSides> splitViewLine(std::string_view line, std::string& reason);

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_VIEW_LINE_H

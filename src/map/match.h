// SPDX-License-Identifier: MIT
// Matching a path against one side of a line without backtracking, and
// filling the other side with what the wildcards took.
#ifndef DEPOTDUMP_MAP_MATCH_H
#define DEPOTDUMP_MAP_MATCH_H

#include <string>
#include <string_view>

#include "map_table.h"
#include "pattern.h"

namespace p4::detail {

// Whether `path` matches `pattern`; when it does and `captures` is given
// (one per part, in the pattern's order), what each wildcard took: each
// takes as much as it can, the first first, so that the rest still
// matches. Time and memory in the path's length times the pattern's
// wildcards, plus the length of its literal text.
bool matchPattern(const SideView& pattern, std::string_view path, bool fold, Capture* captures);

// `target` filled with what the wildcards of `source` took of `path`:
// `bySlot[slot]` is the capture of the wildcard numbered `slot`. Where one
// side is written with backslashes and the other is not, the separators a
// wildcard took are written as the target writes them.
std::string fillPattern(const SideView& target, const SideView& source, std::string_view path,
                        const Capture* bySlot);

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_MATCH_H

// SPDX-License-Identifier: MIT
// The rendering of a Dict as its definition reads: entries stably sorted by
// compareKeys, each key and value rendered on its own. The render tests and
// the render fuzz target check the fast renderer against it.
#ifndef DEPOTDUMP_TESTS_REFERENCE_RENDER_H
#define DEPOTDUMP_TESTS_REFERENCE_RENDER_H

#include <depotdump/p4.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render.h"

namespace reference {

inline std::string renderDict(const p4::Dict& d) {
  std::vector<const p4::DictEntry*> entries;
  for (const p4::DictEntry& e : d) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
    return depotdump::compareKeys(a->key, b->key) < 0;
  });
  std::string text = "map[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) text += ' ';
    text += depotdump::render(entries[i]->key) + ":" + depotdump::render(entries[i]->value);
  }
  return text + "]";
}

}  // namespace reference

#endif

// SPDX-License-Identifier: MIT
// The paths two patterns have in common, as patterns, each with what every
// wildcard of both stands for in it: what disambiguating and joining lines
// are made of.
#ifndef DEPOTDUMP_MAP_PATTERN_MERGE_H
#define DEPOTDUMP_MAP_PATTERN_MERGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pattern.h"

namespace p4::detail {

// A pattern as one token per literal byte or wildcard.
struct PatternToken {
  bool wildcard = false;
  Wild wild = Wild::any;
  char byte = 0;
  std::uint8_t slot = 0;

  friend bool operator==(const PatternToken&, const PatternToken&) = default;
};
using Tokens = std::vector<PatternToken>;

// The tokens [begin, end) of a merged pattern that one wildcard stands for.
struct TokenRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;

  friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// One pattern of the paths both match: its tokens (its wildcards numbered
// from 0 in order) and, by slot, the tokens each wildcard of the first and
// of the second stands for.
struct Merged {
  Tokens tokens;
  std::vector<TokenRange> first;
  std::vector<TokenRange> second;

  friend bool operator==(const Merged&, const Merged&) = default;
};

Tokens tokensOf(const Pattern& pattern);
// The pattern of tokens, each wildcard written plain.
Pattern patternOf(const Tokens& tokens);

// The patterns whose paths together are those `a` and `b` both match (none
// when they share no path): one for every way the wildcards of the two can
// split those paths between them, as what each wildcard of `a` and of `b`
// stands for differs between them even where their paths do not.
// Each step of the walk, and each token of a merged pattern, takes one from
// `budget`; false, with none, once the budget is spent.
bool mergePatterns(const Pattern& a, const Pattern& b, bool fold, std::size_t& budget,
                   std::vector<Merged>& out);

// Whether the literal bytes of the tokens spell a wildcard (`...`, `*`,
// `%%N`) somewhere, or are `//` or begin `///`: no path a view can name
// lies there (view syntax reads those as wildcards, or refuses them), and
// no view line can write it.
bool spellsWildcard(const Tokens& tokens);

// The pattern with each wildcard replaced by the tokens it stands for in
// `merged` (by slot, from `ranges`).
Tokens substitute(const Pattern& pattern, const Tokens& merged,
                  const std::vector<TokenRange>& ranges);

}  // namespace p4::detail

#endif  // DEPOTDUMP_MAP_PATTERN_MERGE_H

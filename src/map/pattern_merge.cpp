// SPDX-License-Identifier: MIT
// Merging two patterns into the patterns of the paths both match.
#include "pattern_merge.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pattern.h"

namespace p4::detail {

Tokens tokensOf(const Pattern& pattern) {
  Tokens tokens;
  auto literal = [&](const std::string& text) {
    for (char c : text) tokens.push_back({false, Wild::any, c, 0});
  };
  literal(pattern.head);
  for (const PatternPart& p : pattern.parts) {
    tokens.push_back({true, p.wild, 0, p.slot});
    literal(p.tail);
  }
  return tokens;
}

Pattern patternOf(const Tokens& tokens) {
  Pattern pattern;
  for (const PatternToken& t : tokens) {
    if (t.wildcard)
      pattern.parts.push_back({t.wild, t.slot, kWrittenPlain, {}});
    else
      (pattern.parts.empty() ? pattern.head : pattern.parts.back().tail).push_back(t.byte);
  }
  return pattern;
}

Tokens substitute(const Pattern& pattern, const Tokens& merged,
                  const std::vector<TokenRange>& ranges) {
  Tokens tokens;
  for (char c : pattern.head) tokens.push_back({false, Wild::any, c, 0});
  for (const PatternPart& p : pattern.parts) {
    const TokenRange range = ranges[p.slot];
    tokens.insert(tokens.end(), merged.begin() + range.begin, merged.begin() + range.end);
    for (char c : p.tail) tokens.push_back({false, Wild::any, c, 0});
  }
  return tokens;
}

namespace {

constexpr std::size_t kMostShared = 255;

std::size_t slotCount(const Tokens& tokens) {
  std::size_t count = 0;
  for (const PatternToken& t : tokens)
    if (t.wildcard) count = std::max<std::size_t>(count, t.slot + 1u);
  return count;
}

// Walks both token lists at once, trying every way their wildcards can
// meet: a wildcard takes some literal bytes of the other side, or the two
// share a wildcard of the narrower kind, then either goes on alone. Each
// complete walk is one merged pattern.
class Merger {
 public:
  Merger(const Tokens& a, const Tokens& b, bool fold, std::size_t& budget, std::vector<Merged>& out)
      : a_(a), b_(b), fold_(fold), budget_(budget), out_(out) {
    current_.first.resize(slotCount(a));
    current_.second.resize(slotCount(b));
  }

  bool run() {
    walk(0, 0, false, false, false);
    return !exhausted_;
  }

 private:
  // aOpen and bOpen: the wildcard at i (at j) has been met on this walk
  // already, so its tokens started earlier.
  void walk(std::size_t i, std::size_t j, bool aOpen, bool bOpen, bool justShared) {
    if (!spend(1)) return;
    std::size_t pushed = 0;
    while (i < a_.size() && j < b_.size() && !a_[i].wildcard && !b_[j].wildcard) {
      if (!sameByte(a_[i].byte, b_[j].byte, fold_)) return pop(pushed);
      push(a_[i]);
      ++pushed, ++i, ++j;
      justShared = false;
    }
    if (i == a_.size() && j == b_.size()) {
      if (spend(current_.tokens.size())) out_.push_back(current_);
    } else if (i < a_.size() && j < b_.size() && a_[i].wildcard && b_[j].wildcard) {
      both(i, j, aOpen, bOpen, justShared);
    } else if (i < a_.size() && a_[i].wildcard) {
      alone(i, j, aOpen, true);
    } else if (j < b_.size() && b_[j].wildcard) {
      alone(j, i, bOpen, false);
    }
    pop(pushed);
  }

  // Both stand at a wildcard: share one, then one of them ends.
  void both(std::size_t i, std::size_t j, bool aOpen, bool bOpen, bool justShared) {
    if (!aOpen) open(a_[i], current_.first);
    if (!bOpen) open(b_[j], current_.second);
    if (!justShared) {
      // A slot is a byte: a merge with more wildcards is given up.
      if (shared_ == kMostShared) {
        exhausted_ = true;
        return;
      }
      const Wild wild =
          a_[i].wild == Wild::any && b_[j].wild == Wild::any ? Wild::any : Wild::segment;
      push({true, wild, 0, static_cast<std::uint8_t>(shared_++)});
      walk(i, j, true, true, true);
      pop(1);
      --shared_;
      return;
    }
    close(a_[i], current_.first);
    walk(i + 1, j, false, true, false);
    close(b_[j], current_.second);
    walk(i, j + 1, true, false, false);
  }

  // The wildcard at `w` of one side takes 0, 1, ... of the literal bytes
  // the other side has at `at`, then ends, or goes on to meet the other's
  // next wildcard.
  void alone(std::size_t w, std::size_t at, bool wOpen, bool wildInA) {
    const Tokens& wilds = wildInA ? a_ : b_;
    const Tokens& other = wildInA ? b_ : a_;
    std::vector<TokenRange>& ranges = wildInA ? current_.first : current_.second;
    if (!wOpen) open(wilds[w], ranges);
    std::size_t taken = 0;
    for (;; ++taken) {
      const std::size_t next = at + taken;
      // Ending just before the other's wildcard is what sharing one that
      // takes nothing gives, below.
      if (next == other.size() || !other[next].wildcard) {
        close(wilds[w], ranges);
        if (wildInA)
          walk(w + 1, next, false, false, false);
        else
          walk(next, w + 1, false, false, false);
      }
      if (next == other.size() || other[next].wildcard) break;
      if (wilds[w].wild == Wild::segment && other[next].byte == '/') break;
      push(other[next]);
    }
    const std::size_t next = at + taken;
    if (next < other.size() && other[next].wildcard) {
      if (wildInA)
        both(w, next, true, false, false);
      else
        both(next, w, false, true, false);
    }
    pop(taken);
  }

  // Notes where a wildcard's tokens start, when the walk first meets it.
  void open(const PatternToken& t, std::vector<TokenRange>& ranges) {
    ranges[t.slot].begin = static_cast<std::uint32_t>(current_.tokens.size());
  }
  void close(const PatternToken& t, std::vector<TokenRange>& ranges) {
    ranges[t.slot].end = static_cast<std::uint32_t>(current_.tokens.size());
  }

  // Takes from the budget; false, and the merge given up, once it is spent.
  bool spend(std::size_t steps) {
    if (exhausted_ || budget_ < steps) {
      exhausted_ = true;
      return false;
    }
    budget_ -= steps;
    return true;
  }

  void push(const PatternToken& t) { current_.tokens.push_back(t); }
  void pop(std::size_t count) { current_.tokens.resize(current_.tokens.size() - count); }

  const Tokens& a_;
  const Tokens& b_;
  bool fold_;
  std::size_t& budget_;
  std::vector<Merged>& out_;
  Merged current_;
  std::size_t shared_ = 0;
  bool exhausted_ = false;
};

}  // namespace

bool spellsWildcard(const Tokens& tokens) {
  // Three slashes begin neither a depot path nor a local one, and two alone
  // are neither.
  auto slash = [](const PatternToken& t) { return !t.wildcard && t.byte == '/'; };
  const std::size_t slashes = std::min<std::size_t>(tokens.size(), 3);
  if ((tokens.size() == 2 || slashes == 3) &&
      std::all_of(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(slashes), slash))
    return true;
  std::string run;
  auto check = [&] {
    for (std::size_t at = 0; at < run.size(); ++at)
      if (run.compare(at, 3, "...") == 0 || run[at] == '*' ||
          (run.compare(at, 2, "%%") == 0 && at + 2 < run.size() && run[at + 2] >= '0' &&
           run[at + 2] <= '9'))
        return true;
    run.clear();
    return false;
  };
  for (const PatternToken& t : tokens) {
    if (!t.wildcard) {
      run.push_back(t.byte);
    } else if (check()) {
      return true;
    }
  }
  return check();
}

namespace {

// Drops the repeats (the same pattern with the same wildcards in it) and
// the patterns of no path.
void dropRepeats(std::vector<Merged>& merged) {
  std::vector<Merged> kept;
  for (Merged& m : merged)
    if (!spellsWildcard(m.tokens) && std::find(kept.begin(), kept.end(), m) == kept.end())
      kept.push_back(std::move(m));
  merged.swap(kept);
}

}  // namespace

bool mergePatterns(const Pattern& a, const Pattern& b, bool fold, std::size_t& budget,
                   std::vector<Merged>& out) {
  out.clear();
  // Most pairs of lines part in their literal starts.
  const std::size_t common = std::min(a.head.size(), b.head.size());
  for (std::size_t k = 0; k < common; ++k)
    if (!sameByte(a.head[k], b.head[k], fold)) return true;
  const Tokens ta = tokensOf(a), tb = tokensOf(b);
  Merger merger(ta, tb, fold, budget, out);
  if (!merger.run()) {
    out.clear();
    return false;
  }
  dropRepeats(out);
  return true;
}

}  // namespace p4::detail

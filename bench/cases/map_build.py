# SPDX-License-Identifier: MIT
"""Building a view map in a fresh process: FromLines, Insert line by line, std::regex.

depotdump_map_fresh, every build a process of its own (as a tool that builds
one view at its start meets it), on the client view of bench/map_shapes.h
(the whole depot, directories renamed, subtrees and `....ext` excluded,
overlays, `%%n` renames) of --lines lines: `FromLines` (the baseline),
`Insert` line by line, and the script author's way, one std::regex per
line compiled (`regex`); per earlier tree, FromLines and Insert of
--earlier-lines lines (an earlier map refuses the 10,000-line view), beside
this tree's of as many. Figures: the build's ms and page faults, the map's
heap per byte of line, the process's peak.

    python3 bench/rounds.py map_build --lines 10000 --tree before=build/before
"""
from _map import TARGETS, side  # noqa: F401

ROUNDS = 7


def options(parser):
    parser.add_argument("--lines", type=int, default=10000)
    parser.add_argument("--earlier-lines", type=int, default=1000)


def sides(ctx):
    n, m = ctx.args.lines, ctx.args.earlier_lines
    now = ctx.tree
    result = [side(f"FromLines {n}", now, "lines", "client", n),
              side(f"Insert {n}", now, "insert", "client", n, baseline=f"FromLines {n}"),
              side(f"regex {n}", now, "regex", "client", n, baseline=f"FromLines {n}")]
    if len(ctx.trees) > 1:
        result += [side(f"FromLines {m}", now, "lines", "client", m, baseline=f"FromLines {m}"),
                   side(f"Insert {m}", now, "insert", "client", m, baseline=f"FromLines {m}")]
        for t in ctx.trees[1:]:
            result += [side(t.label(f"FromLines {m}"), t, "lines", "client", m,
                            baseline=f"FromLines {m}"),
                       side(t.label(f"Insert {m}"), t, "insert", "client", m,
                            baseline=f"Insert {m}")]
    return result

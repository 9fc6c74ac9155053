# SPDX-License-Identifier: MIT
"""The view map on hostile shapes: overlapping lines, a re-including table, long paths, long lines.

depotdump_map_fresh, each a process of its own: `//d/... //w/I/...` for I =
1..800 and 1..2,000 (`overlapping`), the protections-style table at 2,400
lines, a line of 3 and of 16 `*`s against one path of 64 KB and of 1 MB that
it almost matches (a `/` in its middle), one line of 40 MB, and a 1 MB
wildcard-free line joined with its reverse and its lines made (`join`).
Figures: ms (build and translate, or the join and its lines), the map's heap
per byte of line, the peak. Per tree, the shapes an earlier map can build in
seconds: 800 overlapping lines, the 2,400-line table, 3 `*`s against 16 KB.

    python3 bench/rounds.py map_hostile --tree before=build/before
"""
from _map import TARGETS, side  # noqa: F401

ROUNDS = 5

SHAPES = [("overlapping 800", "lines", "overlapping", 800, 1000),
          ("overlapping 2000", "lines", "overlapping", 2000, 1000),
          ("table 2400", "lines", "protections", 2400, 1000),
          ("3 *, 64 KB path", "lines", "crowded", 3, 65536),
          ("16 *, 64 KB path", "lines", "crowded", 16, 65536),
          ("3 *, 1 MB path", "lines", "crowded", 3, 1 << 20),
          ("16 *, 1 MB path", "lines", "crowded", 16, 1 << 20),
          ("3 *, 16 KB path", "lines", "crowded", 3, 16384),
          ("40 MB line", "lines", "long", 40 << 20, 1),
          ("1 MB literal joined", "join", "literal", 1 << 20, 0)]
EARLIER = ("overlapping 800", "table 2400", "3 *, 16 KB path")


def sides(ctx):
    result = []
    for t in ctx.trees:
        for name, way, shape, lines, paths in SHAPES:
            if t is ctx.tree or name in EARLIER:
                label = t.label(name)
                result.append(side(label, t, way, shape, lines, paths,
                                   baseline=ctx.tree.label(name)))
    return result

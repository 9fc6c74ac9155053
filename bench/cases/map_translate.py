# SPDX-License-Identifier: MIT
"""Translating through view maps: per path at 10 and 10,000 lines, Includes, std::regex.

depotdump_map_fresh, each a process of its own that builds the view, then
translates --paths paths of bench/map_shapes.h (four in five in projects the
view names whole): `Translate 10` (the baseline of `Translate 10000`,
a client view of 10,000 lines), `Includes` (1M paths through the
protections-style table of 10,000 one-sided lines: `//...`,
`-//depot/secretI/...`, `//depot/secretI/pub/...`), and at 100 lines
`Translate 100` beside `regex 100`, the script author's way (each line a
std::regex, tried from the last line up, over a tenth of the paths). Per
tree compared, Translate 100 again, and Translate 10 and 10000, the latter
to its own tree's 10. Figures: ns a path, the build's ms, held bytes a
byte of line, the peak, the paths mapped.

    python3 bench/rounds.py map_translate --tree before=build/before
"""
from _map import TARGETS, side  # noqa: F401

ROUNDS = 7


def options(parser):
    parser.add_argument("--paths", type=int, default=1_000_000)


def sides(ctx):
    paths = ctx.args.paths
    result = [side("Translate 10", ctx.tree, "lines", "client", 10, paths),
              side("Translate 10000", ctx.tree, "lines", "client", 10000, paths,
                   baseline="Translate 10"),
              side("Includes 10000", ctx.tree, "lines", "protections", 10000, paths,
                   baseline="Includes 10000")]
    hundred = [side(t.label("Translate 100"), t, "lines", "client", 100, paths // 10,
                    baseline=ctx.tree.label("Translate 100")) for t in ctx.trees]
    regex = side("regex 100", ctx.tree, "regex", "client", 100, paths // 10,
                 baseline=ctx.tree.label("Translate 100"))
    others = []
    for t in ctx.trees[1:]:
        others += [side(t.label("Translate 10"), t, "lines", "client", 10, paths,
                        baseline=t.label("Translate 10")),
                   side(t.label("Translate 10000"), t, "lines", "client", 10000, paths,
                        baseline=t.label("Translate 10"))]
    return result + hundred + [regex] + others

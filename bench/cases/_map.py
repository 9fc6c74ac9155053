# SPDX-License-Identifier: MIT
"""What the map cases share: a side of depotdump_map_fresh and its reader."""
import json

from rounds import Side

TARGETS = ["depotdump_map_fresh"]


def read_map(stdout, _stderr):
    """The figures of one depotdump_map_fresh run: the build in ms, the
    translation per path in ns (where it translated many), the map's heap per
    byte of line, the process's peak resident set."""
    row = json.loads(stdout.decode().splitlines()[-1])
    if "joined_seconds" in row:
        return {"ms": row["joined_seconds"] * 1e3, "held lines": row["held_lines"]}
    figures = {"build ms": row["build_seconds"] * 1e3,
               "build faults": row["build_faults"],
               "held B/B": row["map_bytes"] / row["line_bytes"],
               "peak MiB": row["peak_bytes"] / float(1 << 20)}
    if row["paths"] >= 1000:
        figures["ns a path"] = row["translate_seconds"] / row["paths"] * 1e9
        figures["mapped"] = row["mapped"]
    elif row["paths"] > 0:
        figures["ms"] = (row["build_seconds"] + row["translate_seconds"]) * 1e3
    return figures


def side(name, tree, way, shape, lines, paths=0, baseline=None):
    argv = [tree.program("bench/depotdump_map_fresh"), way, shape, str(lines), str(paths)]
    return Side(name, argv, read=read_map, baseline=baseline)

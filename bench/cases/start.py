# SPDX-License-Identifier: MIT
"""depotdump's whole start and finish against its floor, a minimal C program.

With the compiled stand-in `p4` that writes one small record
(depotdump_tiny_p4) first on PATH, each side runs a batch of --runs short
runs with depotdump_launch_times: the floor (depotdump_start_floor spawns
the stand-in with two pipes and reads both to the end) and depotdump of each
tree. The figure is the median time of one run in the batch (the median keeps
runs that other work held up out of it); ratios are to the floor's.

    python3 bench/rounds.py start --tree before=HEAD~3
"""
import os
import shutil

from rounds import Side, json_line

TARGETS = ["depotdump", "depotdump_tiny_p4", "depotdump_start_floor", "depotdump_launch_times"]


def options(parser):
    parser.add_argument("--runs", type=int, default=300, help="runs per batch")


def setup(ctx):
    directory = os.path.join(ctx.tmp, "tiny")
    os.makedirs(directory)
    shutil.copy(ctx.tree.program("bench/depotdump_tiny_p4"), os.path.join(directory, "p4"))
    ctx.env = {"PATH": directory + os.pathsep + os.environ["PATH"]}
    # Every depotdump must print the same bytes.
    outputs = {ctx.run([t.program("cli/depotdump/depotdump"), "info"], env=ctx.env).stdout
               for t in ctx.trees}
    if len(outputs) != 1:
        raise SystemExit("start: the depotdump builds print different output")


def sides(ctx):
    times = [ctx.tree.program("bench/depotdump_launch_times"), str(ctx.args.runs)]
    read = json_line({"median_seconds": "median ms per run"}, {"median_seconds": 1e3})
    result = [Side("floor", times + [ctx.tree.program("bench/depotdump_start_floor"), "info"],
                   read=read, env=ctx.env)]
    result += [Side(t.label("depotdump"), times + [t.program("cli/depotdump/depotdump"), "info"],
                    read=read, env=ctx.env) for t in ctx.trees]
    return result

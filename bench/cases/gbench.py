# SPDX-License-Identifier: MIT
"""Any Google Benchmark program of bench/, one run per tree per round.

Runs BINARY (a program of the build's bench/ directory) once per round per
tree with the same filter; the table gives each benchmark's real time in ms,
and for every tree after the first its ratio to this tree's in the same
round. With one tree the benchmarks are the sides instead: each benchmark's
run is the same process, so compare across trees with --tree.

    python3 bench/rounds.py gbench --filter '^BM_DecodeFstat/' --tree before=HEAD~5
"""
from rounds import Side, gbench

TARGETS = ["depotdump_bench", "depotdump_spawn_bench"]


def options(parser):
    parser.add_argument("--binary", default="depotdump_bench",
                        help="program in bench/ (default depotdump_bench)")
    parser.add_argument("--filter", default=".", help="--benchmark_filter")
    parser.add_argument("--min-time", help="--benchmark_min_time")
    parser.add_argument("--counter", action="append", default=[],
                        help="a user counter to show beside the time (repeatable)")


def command(tree, args):
    argv = [tree.program(f"bench/{args.binary}"), f"--benchmark_filter={args.filter}",
            "--benchmark_format=json"]
    if args.min_time:
        argv.append(f"--benchmark_min_time={args.min_time}")
    return argv


def sides(ctx):
    return [Side(t.label(ctx.args.binary), command(t, ctx.args), read=gbench(ctx.args.counter))
            for t in ctx.trees]

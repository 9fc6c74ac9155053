# SPDX-License-Identifier: MIT
"""Many file arguments through Stream against the same bytes given as input.

depotdump_fileargs_run, each run a process of its own, in its two modes:
"files" (RunOptions::fileArguments) and "input" (the same bytes joined one
per line, with "-x -"), on the batching stand-in the tests use. Figures: wall
time and the caller's CPU time of the Stream call, and the peak growth of the
resident set during it, also over the argument bytes. Targets: files / input
at most 1.2 in time; the largest peak growth of files at most twice the
argument bytes.

    python3 bench/rounds.py fileargs --paths 200000
"""
import statistics

from rounds import Side, json_line

TARGETS = ["depotdump_fileargs_run"]
ROUNDS = 9


def options(parser):
    parser.add_argument("--paths", type=int, default=1_000_000)
    parser.add_argument("--bytes", type=int, default=100, help="bytes per path")


def read(stdout, stderr):
    figures = json_line({"seconds": "Stream call ms", "cpu_seconds": "caller CPU ms",
                         "peak_growth_bytes": "peak growth MiB"},
                        {"seconds": 1e3, "cpu_seconds": 1e3,
                         "peak_growth_bytes": 1 / (1 << 20)})(stdout, stderr)
    row = json_line(["peak_growth_bytes", "argument_bytes"])(stdout, stderr)
    figures["peak growth / argument bytes"] = row["peak_growth_bytes"] / row["argument_bytes"]
    return figures


def sides(ctx):
    program = ctx.tree.program("bench/depotdump_fileargs_run")
    count = [str(ctx.args.paths), str(ctx.args.bytes)]
    # input first: the ratios read fileArguments / input.
    return [Side("input", [program, "input", *count], read=read),
            Side("files", [program, "files", *count], read=read)]


def report(ctx, samples):
    files, given = samples["files"], samples["input"]
    for name, pick in (("mins", min), ("medians", statistics.median)):
        ratio = pick(files["Stream call ms"]) / pick(given["Stream call ms"])
        print(f"time, fileArguments / input, {name}: {ratio:.3f} "
              f"(target <= 1.2: {'met' if ratio <= 1.2 else 'not met'})")
    largest = max(files["peak growth / argument bytes"])
    print(f"memory, largest peak growth of fileArguments / argument bytes: {largest:.4f} "
          f"(target <= 2: {'met' if largest <= 2 else 'not met'})")

# SPDX-License-Identifier: MIT
"""Run and depotdump against a paced stand-in p4, beside the stand-in alone.

The stand-in (depotdump_paced_writer) writes a stream at a fixed rate, as a
client waiting on a server does. Sides: the stand-in alone writing to
/dev/null (wall time); per tree one Run (depotdump_capture_rss, which reports
Run's own wall time and the peak resident set, here per stream byte) and
depotdump to /dev/null as a whole process (wall time). The figure "s" is
compared to the stand-in's.

    python3 bench/rounds.py paced --mib 256 --times 4 --rate 200e6
"""
import json
import os

from rounds import Side

TARGETS = ["depotdump", "depotdump_capture_rss", "depotdump_paced_writer",
           "depotdump_streamgen"]
P4_ARGS = ["fstat", "//depot/..."]


def options(parser):
    parser.add_argument("--stream", help="stream file (default: a generated fstat stream)")
    parser.add_argument("--mib", type=int, default=256, help="generated stream size in MiB")
    parser.add_argument("--times", type=int, default=1, help="the stream written this many times")
    parser.add_argument("--rate", type=float, default=200e6,
                        help="bytes per second; 0 unpaced")


def setup(ctx):
    stream = os.path.abspath(ctx.args.stream or ctx.streamgen("fstat", ctx.args.mib << 20))
    ctx.stream_bytes = os.path.getsize(stream) * ctx.args.times
    writer = ctx.tree.program("bench/depotdump_paced_writer")
    directory = os.path.join(ctx.tmp, "paced")
    os.makedirs(directory)
    ctx.p4 = os.path.join(directory, "p4")
    with open(ctx.p4, "w") as script:
        script.write(f"#!/bin/sh\nexec '{writer}' {ctx.args.rate} '{stream}' {ctx.args.times}\n")
    os.chmod(ctx.p4, 0o755)
    ctx.env = {"PATH": directory + os.pathsep + os.environ["PATH"]}


def sides(ctx):
    def run_read(stdout, _stderr):
        row = json.loads(stdout)
        return {"s": row["run_seconds"],
                "peak RSS / stream byte": row["max_rss_bytes"] / ctx.stream_bytes}

    result = [Side("stand-in", [ctx.p4], env=ctx.env, timed={"wall": "s"})]
    for t in ctx.trees:
        result.append(Side(t.label("Run"), [t.program("bench/depotdump_capture_rss"), *P4_ARGS],
                           env=ctx.env, read=run_read))
        result.append(Side(t.label("depotdump"), [t.program("cli/depotdump/depotdump"),
                                                  *P4_ARGS], env=ctx.env, timed={"wall": "s"}))
    return result

# SPDX-License-Identifier: MIT
"""Run on a stand-in p4 against the same stand-in piped into cat, in time and memory.

Sides: depotdump_bench's BM_RunCapture (run: one Run of a stand-in writing a
fixed 256 MiB fstat stream; stream: the same through Stream; capture: the
launch into the buffers without decoding; cat: the stand-in piped into cat;
several iterations each, since a pipe between two processes runs at speeds
that depend on where the scheduler puts them) with run / cat within its run,
and depotdump_capture_rss, one Run in a process of its own on a stand-in
catting a 256 MiB fstat stream: its peak resident set, against the budget of
the captured bytes plus the records as resident memory (the resident set
after Run minus before it; mallinfo2 also counts address space the allocator
mapped and never touched); and depotdump_stream_rss, one Stream with a
callback that drops each record over a stand-in writing the 256 MiB stream
four times over (1 GiB): the peak resident set of that process. Targets:
run / cat <= 1.25, peak / budget <= 1.2, Stream's peak <= 64 MiB.

    python3 bench/rounds.py capture
"""
import json
import os
import statistics

from rounds import Side, gbench

TARGETS = ["depotdump_bench", "depotdump_capture_rss", "depotdump_stream_rss",
           "depotdump_streamgen"]
P4_ARGS = ["fstat", "//depot/..."]
MIB = 1 << 20


def options(parser):
    parser.add_argument("--min-time", default="3", help="BM_RunCapture's --benchmark_min_time")


def setup(ctx):
    ctx.stream = ctx.streamgen("fstat", 256 << 20)
    ctx.capture_bytes = os.path.getsize(ctx.stream)
    ctx.env = ctx.stand_in(ctx.stream)


def run_over_cat(rows):
    run, cat = rows["BM_RunCapture/run/real_time"], rows["BM_RunCapture/cat/real_time"]
    return {"Run / p4 | cat": run["real_time"] / cat["real_time"]}


def sides(ctx):
    def rss_read(stdout, _stderr):
        row = json.loads(stdout)
        records = row["rss_after_bytes"] - row["rss_before_bytes"]
        return {"Run peak RSS MiB": row["max_rss_bytes"] / MIB,
                "records resident MiB": records / MIB,
                "records by mallinfo2 MiB": row["record_heap_bytes"] / MIB,
                "resident before Run MiB": row["rss_before_bytes"] / MIB,
                "Run peak RSS / (captured + records)":
                    row["max_rss_bytes"] / (ctx.capture_bytes + records)}

    return [Side("BM_RunCapture", [ctx.tree.program("bench/depotdump_bench"),
                                   "--benchmark_filter=^BM_RunCapture/",
                                   f"--benchmark_min_time={ctx.args.min_time}",
                                   "--benchmark_format=json"], read=gbench(derive=run_over_cat)),
            Side("depotdump_capture_rss", [ctx.tree.program("bench/depotdump_capture_rss"),
                                           *P4_ARGS], env=ctx.env, read=rss_read),
            Side("depotdump_stream_rss", [ctx.tree.program("bench/depotdump_stream_rss"),
                                          ctx.stream, "4"], read=stream_read)]


def stream_read(stdout, _stderr):
    row = json.loads(stdout)
    return {"Stream of 4 x 256 MiB peak RSS MiB": row["max_rss_bytes"] / MIB,
            "resident before Stream MiB": row["rss_before_bytes"] / MIB}


def report(_ctx, samples):
    for side, figure, op, target in (
            ("BM_RunCapture", "Run / p4 | cat", "<=", 1.25),
            ("depotdump_capture_rss", "Run peak RSS / (captured + records)", "<=", 1.2),
            ("depotdump_stream_rss", "Stream of 4 x 256 MiB peak RSS MiB", "<=", 64)):
        value = statistics.median(samples[side][figure])
        met = value <= target if op == "<=" else value >= target
        print(f"{figure}: median {value:.3g} (target {op} {target}: "
              f"{'met' if met else 'NOT met'})")

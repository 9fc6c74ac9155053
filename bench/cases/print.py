# SPDX-License-Identifier: MIT
"""Print against Stream over the same large print output.

depotdump_print_rss, each call a process of its own, runs depotdump_print_writer
as p4 (FILES files of BYTES bytes, content records of CHUNK bytes) and passes
its output through Print or through Stream. Per shape, Stream is the baseline:
the ratios are Print's figure over Stream's in the same round (below 1: Print
is faster or smaller); a side's name gives the shape as FILESxMiB/CHUNK KiB.
Figures: wall time of the call, the calling process's
CPU time (the writer's is not in it), the peak resident set, whole and
beyond the resident set before the call.

    python3 bench/rounds.py print --shape 1,1073741824,65536
"""
from rounds import Side, json_line

TARGETS = ["depotdump_print_rss", "depotdump_print_writer"]
GIB = 1 << 30
SHAPES = ["1,%d,%d" % (GIB, 64 << 10), "4,%d,%d" % (GIB // 4, 4 << 10),
          "1024,%d,%d" % (GIB // 1024, 64 << 10), "1,%d,%d" % (GIB, 4 << 20)]


def options(parser):
    parser.add_argument("--shape", action="append", metavar="FILES,BYTES,CHUNK",
                        help="a print output (repeatable; default: four shapes of 1 GiB)")


def read(stdout, stderr):
    row = json_line()(stdout, stderr)
    return {"s": row["seconds"], "CPU s": row["cpu_seconds"],
            "peak RSS MiB": row["max_rss_bytes"] / (1 << 20),
            "peak RSS beyond the start MiB": (row["max_rss_bytes"] - row["rss_before_bytes"])
            / (1 << 20)}


def label(shape):
    """1x1024M/64K: files x MiB each / chunk KiB."""
    files, size, chunk = (int(x) for x in shape.split(","))
    return f"{files}x{size / (1 << 20):g}M/{chunk / 1024:g}K"


def sides(ctx):
    rss = ctx.tree.program("bench/depotdump_print_rss")
    writer = ctx.tree.program("bench/depotdump_print_writer")
    result = []
    for shape in ctx.args.shape or SHAPES:
        args = [writer, *shape.split(",")]
        stream = f"stream {label(shape)}"
        result.append(Side(stream, [rss, "stream", *args], read=read, baseline=stream))
        result.append(Side(f"print {label(shape)}", [rss, "print", *args], read=read,
                           baseline=stream))
    return result

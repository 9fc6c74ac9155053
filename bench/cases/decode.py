# SPDX-License-Identifier: MIT
"""The decode benchmarks of depotdump_bench, per tree, with their ratios within a run.

Each round runs depotdump_bench once per tree with the decode filter. Figures:
each benchmark's ms per pass and its heap counters, and ratios taken within
one run: each wide record's (wide, describe-like, random keys) time per
stream byte over the 16 MiB fstat stream's, and each decode stream's time
over its memcpy into fresh memory.

    python3 bench/rounds.py decode --tree before=HEAD~3 --min-time 0.3
"""
from rounds import Side, gbench

TARGETS = ["depotdump_bench"]
FILTER = ("^BM_(Decode(Fstat|Changes|WideDict|Describe|RandomKeys|NonesInDict|RepeatedKey)|"
          "Copy(Fstat|Changes)Fresh)/")
COUNTERS = ("peak_heap_bytes_per_stream_byte", "heap_bytes_per_stream_byte",
            "peak_bytes_per_stream_byte")


def options(parser):
    parser.add_argument("--filter", default=FILTER, help="--benchmark_filter")
    parser.add_argument("--min-time", default="0.5", help="--benchmark_min_time")


def per_byte(row):
    return row["real_time"] / row.get("stream_bytes", 1)


def ratios(rows):
    rows = {name.removesuffix("/manual_time"): row for name, row in rows.items()}
    out = {}
    fstat = rows.get("BM_DecodeFstat/16777216")
    for name, row in rows.items():
        if fstat and name.startswith(("BM_DecodeWideDict/", "BM_DecodeDescribe/",
                                      "BM_DecodeRandomKeys/")):
            out[f"{name} per byte / fstat 16 MiB"] = per_byte(row) / per_byte(fstat)
        for shape in ("Fstat", "Changes"):
            prefix = f"BM_Decode{shape}/"
            copy = rows.get(f"BM_Copy{shape}Fresh/" + name[len(prefix):])
            if name.startswith(prefix) and copy:
                out[f"{name} / memcpy fresh"] = row["real_time"] / copy["real_time"]
    return out


def sides(ctx):
    return [Side(t.label("depotdump_bench"),
                 [t.program("bench/depotdump_bench"), f"--benchmark_filter={ctx.args.filter}",
                  f"--benchmark_min_time={ctx.args.min_time}", "--benchmark_format=json"],
                 read=gbench(COUNTERS, derive=ratios))
            for t in ctx.trees]

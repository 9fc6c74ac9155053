# SPDX-License-Identifier: MIT
"""One short Run against a bare spawn of a tiny compiled stand-in, per tree.

Runs depotdump_spawn_bench once per tree per round: wall and CPU time and
page faults per call of BM_SmallRun/run and BM_SmallRun/spawn, in one thread
and in eight, and run / spawn within each run (both rows of that ratio come
from one process, seconds apart).

    python3 bench/rounds.py spawn --tree before=HEAD~3
"""
from rounds import Side, gbench

TARGETS = ["depotdump_spawn_bench"]


def options(parser):
    parser.add_argument("--min-time", default="0.3", help="--benchmark_min_time")


def run_over_spawn(rows):
    out = {}
    for threads in ("1", "8"):
        run = rows.get(f"BM_SmallRun/run/real_time/threads:{threads}")
        spawn = rows.get(f"BM_SmallRun/spawn/real_time/threads:{threads}")
        if run and spawn:
            out[f"run / spawn, {threads} thread(s)"] = run["real_time"] / spawn["real_time"]
        for name, row in (("run", run), ("spawn", spawn)):
            if row:
                scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[row["time_unit"]]
                out[f"{name} {threads} thread(s) cpu us"] = row["cpu_time"] * scale
                if "faults" in row:
                    out[f"{name} {threads} thread(s) faults"] = row["faults"]
    return out


def sides(ctx):
    return [Side(t.label("depotdump_spawn_bench"),
                 [t.program("bench/depotdump_spawn_bench"),
                  f"--benchmark_min_time={ctx.args.min_time}", "--benchmark_format=json"],
                 read=gbench(derive=run_over_spawn))
            for t in ctx.trees]

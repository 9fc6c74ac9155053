#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One short Run against a bare spawn, for one or more builds, side by side.

Runs each given depotdump_spawn_bench binary once per round, in turn, for
ROUNDS rounds, and prints per binary the medians of wall time, CPU time and
page faults per call of BM_SmallRun/run and BM_SmallRun/spawn, in one thread
and in eight, and the median over the rounds of run / spawn: the two rows of
one ratio come from one process, seconds apart.

    python3 bench/spawn_compare.py build/release/bench/depotdump_spawn_bench
    python3 bench/spawn_compare.py --rounds 15 NEW_BINARY OLD_BINARY

An OLD_BINARY is the same spawn_bench.cpp built against another build of the
library (see bench/README.md).
"""
import argparse
import collections
import csv
import io
import os
import statistics
import subprocess


def run_once(binary, min_time):
    out = subprocess.run(
        [binary, f"--benchmark_min_time={min_time}", "--benchmark_format=csv"],
        check=True, capture_output=True, text=True).stdout
    rows = {}
    lines = [line for line in out.splitlines() if line.startswith(("name,", '"BM'))]
    for row in csv.DictReader(io.StringIO("\n".join(lines))):
        rows[row["name"]] = (float(row["real_time"]), float(row["cpu_time"]),
                             float(row.get("faults") or 0))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--min-time", type=float, default=0.3)
    args = parser.parse_args()

    samples = collections.defaultdict(list)  # (binary, name) -> [(real, cpu, faults)]
    ratios = collections.defaultdict(list)   # (binary, threads) -> [run / spawn]
    for _ in range(args.rounds):
        for binary in args.binaries:
            rows = run_once(binary, args.min_time)
            for name, sample in rows.items():
                samples[(binary, name)].append(sample)
            for threads in ("1", "8"):
                run = rows.get(f"BM_SmallRun/run/real_time/threads:{threads}")
                spawn = rows.get(f"BM_SmallRun/spawn/real_time/threads:{threads}")
                if run and spawn:
                    ratios[(binary, threads)].append(run[0] / spawn[0])

    median = statistics.median
    for binary in args.binaries:
        print(binary)
        for (b, name), values in sorted(samples.items()):
            if b != binary:
                continue
            print(f"  {name:40s} wall {median(v[0] for v in values):8.1f} us"
                  f" (min {min(v[0] for v in values):8.1f})"
                  f"  cpu {median(v[1] for v in values):7.1f} us"
                  f"  faults {median(v[2] for v in values):6.1f}")
        for threads in ("1", "8"):
            values = sorted(ratios[(binary, threads)])
            if values:
                print(f"  run / spawn, {threads} thread(s): median {median(values):.2f}"
                      f" (range {values[0]:.2f} to {values[-1]:.2f})")


if __name__ == "__main__":
    main()

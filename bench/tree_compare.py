#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Google Benchmark binaries of two or more trees, side by side, in alternating rounds.

Runs each binary once per round with the same filter, the order of the
binaries rotated every round so that neither always goes first, and prints
per benchmark and binary the min and median of the real time over the
rounds, then, for every binary after the first, its ratios to the first:
of the mins, of the medians, and the median (and range) of the per-round
ratios. A ratio above 1 means the binary took longer than the first.

    python3 bench/tree_compare.py --rounds 15 --filter '^BM_DecodeFstat/' \\
        build/release/bench/depotdump_bench /tmp/before/build/release/bench/depotdump_bench

--min-time sets every binary's --benchmark_min_time.
"""
import argparse
import collections
import json
import statistics
import subprocess


def run_once(binary, bench_filter, extra):
    command = [binary, f"--benchmark_filter={bench_filter}", "--benchmark_format=json", *extra]
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    rows = {}
    for row in json.loads(out)["benchmarks"]:
        if row.get("error_occurred"):
            raise SystemExit(f"{binary}: {row['name']}: {row.get('error_message')}")
        # Times in milliseconds, whatever unit the benchmark reports in.
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[row["time_unit"]]
        rows[row["name"]] = float(row["real_time"]) * scale
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--filter", default=".")
    parser.add_argument("--min-time", type=float, default=None)
    args = parser.parse_args()
    extra = [] if args.min_time is None else [f"--benchmark_min_time={args.min_time}"]

    times = collections.defaultdict(list)  # (binary, name) -> [ms per round]
    per_round = collections.defaultdict(list)  # (binary, name) -> [this / first]
    names = []
    for round_index in range(args.rounds):
        shift = round_index % len(args.binaries)
        order = args.binaries[shift:] + args.binaries[:shift]
        rows = {binary: run_once(binary, args.filter, extra) for binary in order}
        for name in rows[args.binaries[0]]:
            if name not in names:
                names.append(name)
        for binary, found in rows.items():
            for name, ms in found.items():
                times[(binary, name)].append(ms)
                first = rows[args.binaries[0]].get(name)
                if first and binary != args.binaries[0]:
                    per_round[(binary, name)].append(ms / first)
        print(f"round {round_index + 1} of {args.rounds} done", flush=True)

    median = statistics.median
    base = args.binaries[0]
    for name in names:
        print(name)
        for binary in args.binaries:
            values = times[(binary, name)]
            if values:
                print(f"  {binary}: min {min(values):.3f} ms, median {median(values):.3f} ms")
        for binary in args.binaries[1:]:
            ratios = sorted(per_round[(binary, name)])
            if not ratios:
                continue
            mins = min(times[(binary, name)]) / min(times[(base, name)])
            medians = median(times[(binary, name)]) / median(times[(base, name)])
            print(f"  {binary} / first: mins {mins:.3f}, medians {medians:.3f},"
                  f" rounds {median(ratios):.3f} (range {ratios[0]:.3f} to {ratios[-1]:.3f})")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Print against Stream over the same large print output, side by side.

For each shape (files x bytes, content records of CHUNK bytes), runs
depotdump_print_rss once through Print and once through Stream per round,
the one that goes first alternating from round to round, each in a process
of its own, and prints per shape the min and median wall time of each, the
speed of Print relative to Stream (Stream's time over Print's, from the mins,
the medians and the median of the per-round ratios; also by the calling
process's CPU time, which the writer's does not enter) and the largest peak
resident set of each, whole and beyond the resident set before the call.

    python3 bench/print_compare.py --build build/release
    python3 bench/print_compare.py --build build/release --rounds 11
"""
import argparse
import json
import os
import statistics
import subprocess

GIB = 1 << 30
SHAPES = [
    # (files, bytes per file, chunk bytes)
    (1, GIB, 64 << 10),
    (4, GIB // 4, 4 << 10),
    (1024, GIB // 1024, 64 << 10),
    (1, GIB, 4 << 20),
]


def run_once(build, mode, shape):
    files, size, chunk = shape
    bench = os.path.join(build, "bench")
    out = subprocess.run(
        [os.path.join(bench, "depotdump_print_rss"), mode,
         os.path.abspath(os.path.join(bench, "depotdump_print_writer")),
         str(files), str(size), str(chunk)],
        check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def mib(n):
    return f"{n / (1 << 20):.1f} MiB"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    for shape in SHAPES:
        files, size, chunk = shape
        samples = {"print": [], "stream": []}
        ratios = []
        for round_ in range(args.rounds):
            order = ("print", "stream") if round_ % 2 == 0 else ("stream", "print")
            got = {mode: run_once(args.build, mode, shape) for mode in order}
            for mode in order:
                samples[mode].append(got[mode])
            ratios.append(got["stream"]["seconds"] / got["print"]["seconds"])
        print(f"{files} file(s) of {mib(size)}, chunks of {chunk} bytes, "
              f"{args.rounds} rounds")
        times = {m: [s["seconds"] for s in samples[m]] for m in samples}
        cpu = {m: [s["cpu_seconds"] for s in samples[m]] for m in samples}
        for mode in ("print", "stream"):
            peak = max(s["max_rss_bytes"] for s in samples[mode])
            beyond = max(s["max_rss_bytes"] - s["rss_before_bytes"] for s in samples[mode])
            gbps = files * size / min(times[mode]) / 1e9
            print(f"  {mode:6}  min {min(times[mode]):.3f} s  "
                  f"median {statistics.median(times[mode]):.3f} s  ({gbps:.2f} GB/s at min)  "
                  f"CPU min {min(cpu[mode]):.3f} s median {statistics.median(cpu[mode]):.3f} s  "
                  f"peak RSS {mib(peak)} ({mib(beyond)} beyond the start)")
        print(f"  Print's speed / Stream's: mins {min(times['stream']) / min(times['print']):.3f}, "
              f"medians {statistics.median(times['stream']) / statistics.median(times['print']):.3f}, "
              f"median of rounds {statistics.median(ratios):.3f}; by CPU time: mins "
              f"{min(cpu['stream']) / min(cpu['print']):.3f}, medians "
              f"{statistics.median(cpu['stream']) / statistics.median(cpu['print']):.3f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Many file arguments through Stream against the same bytes given as input.

Runs depotdump_fileargs_run once per mode per round, each run a process of
its own, the order of the two modes swapped every round, and prints the min
and median over the rounds of each mode's wall time and peak memory growth,
then the two targets:

- time: fileArguments at most 1.2 times input (min over min, median over
  median);
- memory: the largest peak growth of the resident set over a fileArguments
  call (Stream's own buffers included, the caller's paths made before it)
  at most twice the argument bytes.

    python3 bench/fileargs_compare.py --build build/release
    python3 bench/fileargs_compare.py --build build/release --rounds 11 --paths 200000
"""
import argparse
import json
import os
import statistics
import subprocess


def run_once(binary, mode, paths, length):
    out = subprocess.run([binary, mode, str(paths), str(length)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--paths", type=int, default=1_000_000)
    parser.add_argument("--bytes", type=int, default=100)
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench", "depotdump_fileargs_run")

    runs = {"files": [], "input": []}
    for round_ in range(args.rounds):
        order = ("files", "input") if round_ % 2 == 0 else ("input", "files")
        for mode in order:
            runs[mode].append(run_once(binary, mode, args.paths, args.bytes))

    MiB = float(1 << 20)
    summary = {}
    for mode, rows in runs.items():
        summary[mode] = {}
        for key in ("seconds", "cpu_seconds", "peak_growth_bytes"):
            values = [r[key] for r in rows]
            summary[mode][key] = (min(values), statistics.median(values), max(values))
        s, c, g = (summary[mode][k] for k in ("seconds", "cpu_seconds", "peak_growth_bytes"))
        print(f"{mode:6} wall min {s[0] * 1000:7.1f} ms  median {s[1] * 1000:7.1f} ms   "
              f"caller CPU min {c[0] * 1000:7.1f} ms  median {c[1] * 1000:7.1f} ms   "
              f"peak growth median {g[1] / MiB:5.1f} MiB  max {g[2] / MiB:5.1f} MiB")

    argument_bytes = runs["files"][0]["argument_bytes"]
    files, given = summary["files"], summary["input"]
    print(f"argument bytes {argument_bytes / MiB:.1f} MiB ({args.paths} paths of {args.bytes} bytes)"
          f", {args.rounds} rounds")
    for index, name in ((0, "min"), (1, "median")):
        ratio = files["seconds"][index] / given["seconds"][index]
        print(f"time, fileArguments / input, {name}: {ratio:.3f} (target <= 1.2: "
              f"{'met' if ratio <= 1.2 else 'not met'})")
    ratio = files["peak_growth_bytes"][2] / argument_bytes
    print(f"memory, largest peak growth of fileArguments / argument bytes: {ratio:.4f} "
          f"(target <= 2: {'met' if ratio <= 2 else 'not met'})")

if __name__ == "__main__":
    main()

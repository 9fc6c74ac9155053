#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""depotdump's whole start and finish against its floor, side by side.

With the compiled stand-in `p4` that writes one small record
(depotdump_tiny_p4) first on PATH, each round runs a batch of RUNS short
runs of every program with `depotdump_launch_times`, the programs in an
order that rotates from round to round: the floor (depotdump_start_floor, a
minimal C program that spawns the stand-in with two pipes and reads both to
the end), this build's depotdump and each --other build. Prints, per
program, the min and median over the rounds of its median time per run in
a batch (the median keeps a few runs that other work on the machine held up
out of the figure), and its ratio to the floor's (taken within each round)
as min and median:

    python3 bench/start_compare.py --build build/release --rounds 9 \\
        --other before=BEFORE/build/release/cli/depotdump/depotdump
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--runs", type=int, default=300, help="runs per batch")
    parser.add_argument("--other", action="append", default=[], metavar="NAME=DEPOTDUMP")
    return parser.parse_args()


def main():
    args = parse_args()
    bench = os.path.join(args.build, "bench")
    times = os.path.join(bench, "depotdump_launch_times")
    programs = [("floor", os.path.join(bench, "depotdump_start_floor")),
                ("depotdump", os.path.join(args.build, "cli", "depotdump", "depotdump"))]
    programs += [tuple(o.split("=", 1)) for o in args.other]
    with tempfile.TemporaryDirectory() as stand_in_dir:
        shutil.copy(os.path.join(bench, "depotdump_tiny_p4"), os.path.join(stand_in_dir, "p4"))
        env = dict(os.environ, PATH=stand_in_dir + os.pathsep + os.environ["PATH"])
        # Every depotdump must print the same bytes.
        outputs = {name: subprocess.run([path, "info"], env=env, check=True,
                                        capture_output=True).stdout
                   for name, path in programs[1:]}
        if len(set(outputs.values())) != 1:
            raise SystemExit("the depotdump builds print different output")
        per_run = {name: [] for name, _ in programs}
        for r in range(args.rounds):
            order = programs[r % len(programs):] + programs[:r % len(programs)]
            for name, path in order:
                out = subprocess.run([times, str(args.runs), path, "info"], env=env, check=True,
                                     capture_output=True, text=True).stdout
                per_run[name].append(json.loads(out)["median_seconds"])
    floor = per_run["floor"]
    print(f"{args.rounds} rounds of {args.runs} runs; median time per run, min / median over "
          "the rounds; ratio to the floor's within each round, min / median")
    for name, _ in programs:
        values = per_run[name]
        ratios = [v / f for v, f in zip(values, floor)]
        print(f"{name:12} {min(values) * 1e3:8.3f} / {statistics.median(values) * 1e3:8.3f} ms"
              f"   ratio {min(ratios):6.3f} / {statistics.median(ratios):6.3f}")


if __name__ == "__main__":
    main()

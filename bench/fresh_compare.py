#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One decode per process against a memcpy into fresh memory, side by side.

Each round runs `depotdump_fresh_decode` once per mode (`decode`: an
Unmarshal loop; `chunks`: the way Run decodes; `copy`: the floor) for this
build and each --other build, every run a process of its own, in an order
that rotates from round to round. Prints the min and median over the rounds
of each run's time, and the median of its page faults and of the system
time within it (as the kernel accounts it, which is rough for runs of a
few milliseconds), and of each decode's time over the floor's in the same
round:

    python3 bench/fresh_compare.py --build build/release --stream /tmp/changes-16.bin \\
        --rounds 9 --other before=/tmp/fresh_before
"""
import argparse
import json
import os
import statistics
import subprocess


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--stream", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--other", action="append", default=[], metavar="NAME=FRESH_DECODE")
    return parser.parse_args()


def main():
    args = parse_args()
    builds = [("now", os.path.join(args.build, "bench", "depotdump_fresh_decode"))]
    builds += [tuple(o.split("=", 1)) for o in args.other]
    runs = [(f"{name} {mode}", path, mode) for name, path in builds for mode in ("decode", "chunks")]
    runs.append(("copy", builds[0][1], "copy"))
    seconds = {label: [] for label, _, _ in runs}
    faults = {label: [] for label, _, _ in runs}
    system = {label: [] for label, _, _ in runs}
    for r in range(args.rounds):
        for label, path, mode in runs[r % len(runs):] + runs[:r % len(runs)]:
            out = json.loads(subprocess.run([path, mode, args.stream], check=True,
                                            capture_output=True, text=True).stdout)
            seconds[label].append(out["seconds"])
            faults[label].append(out["page_faults"])
            system[label].append(out.get("system_seconds", 0.0))
    print(f"{args.rounds} rounds, {args.stream}; min / median over the rounds")
    for label, _, _ in runs:
        ratio = [s / c for s, c in zip(seconds[label], seconds["copy"])]
        print(f"{label:16} {min(seconds[label]) * 1e3:9.2f} / "
              f"{statistics.median(seconds[label]) * 1e3:9.2f} ms   "
              f"faults {statistics.median(faults[label]):8.0f}   "
              f"system {statistics.median(system[label]) * 1e3:7.2f} ms   "
              f"/ copy {min(ratio):6.3f} / {statistics.median(ratio):6.3f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The view map's goals, each run a process of its own, side by side.

Each round runs every case of depotdump_map_fresh once, in an order that
rotates from round to round, and the script author's way (a std::regex per
line, tried from the last line up) on the same views and paths. Prints the
min and median over the rounds of each figure, and the ratios asked for
(each taken within a round, then min and median):

    python3 bench/map_compare.py --build build/release --rounds 7 \
        [--before PROGRAM]

--before names a depotdump_map_fresh built against an earlier library
(without the join and held ways): it runs the cases in BEFORE too, in the
same rounds, and they are shown beside the same cases now.
"""
import argparse
import json
import os
import statistics
import subprocess

MILLION = 1_000_000

# label: (way, shape, lines, paths)
CASES = {
    "client 10000 FromLines": ("lines", "client", 10000, 0),
    "client 10000 Insert": ("insert", "client", 10000, 0),
    "client 10000 regex build": ("regex", "client", 10000, 0),
    "client 1000 FromLines": ("lines", "client", 1000, 0),
    "client 1000 Insert": ("insert", "client", 1000, 0),
    "client 10000 Translate 1M": ("lines", "client", 10000, MILLION),
    "client 10 Translate 1M": ("lines", "client", 10, MILLION),
    "client 100 Translate 100k": ("lines", "client", 100, 100_000),
    "client 100 regex 100k": ("regex", "client", 100, 100_000),
    "protections 10000 Includes 1M": ("lines", "protections", 10000, MILLION),
    "overlapping 800": ("lines", "overlapping", 800, 1000),
    "overlapping 2000": ("lines", "overlapping", 2000, 1000),
    "protections 2400": ("lines", "protections", 2400, 1000),
    "3 wildcards, 64 KB path": ("lines", "crowded", 3, 65536),
    "16 wildcards, 64 KB path": ("lines", "crowded", 16, 65536),
    "3 wildcards, 1 MB path": ("lines", "crowded", 3, 1 << 20),
    "16 wildcards, 1 MB path": ("lines", "crowded", 16, 1 << 20),
    "one 40 MB line": ("lines", "long", 40 << 20, 1),
    "1 MB literal joined with its reverse": ("join", "literal", 1 << 20, 0),
}


# The cases the earlier build runs too (the others take it seconds to
# minutes, or it refuses their lines).
BEFORE = ["client 1000 FromLines", "client 1000 Insert", "client 100 Translate 100k",
          "protections 2400", "overlapping 800", "3 wildcards, 16 KB path"]
CASES["3 wildcards, 16 KB path"] = ("lines", "crowded", 3, 16384)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--before")
    return parser.parse_args()


def run(program, case):
    way, shape, lines, paths = case
    out = subprocess.run([program, way, shape, str(lines), str(paths)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def summary(values, scale=1.0, unit=""):
    return f"{min(values) * scale:10.3f} / {statistics.median(values) * scale:10.3f} {unit}"


def main():
    args = parse_args()
    program = os.path.join(args.build, "bench", "depotdump_map_fresh")
    labels = list(CASES)
    runs = [(label, program) for label in labels]
    if args.before:
        runs += [("before: " + label, args.before) for label in BEFORE]
    results = {label: [] for label, _ in runs}
    for r in range(args.rounds):
        for label, prog in runs[r % len(runs):] + runs[:r % len(runs)]:
            results[label].append(run(prog, CASES[label.removeprefix("before: ")]))
    print(f"{args.rounds} rounds; min / median over the rounds")

    def times(label, key):
        return [run_[key] for run_ in results[label]]

    print("\nbuilding, in a fresh process")
    for label in labels:
        if CASES[label][0] == "join":
            continue
        print(f"  {label:38} {summary(times(label, 'build_seconds'), 1e3, 'ms')}")
    print("\nheld memory (heap the map holds) per byte of line, and the process's peak")
    for label in ("client 10000 FromLines", "protections 10000 Includes 1M", "one 40 MB line"):
        per = [run_["map_bytes"] / run_["line_bytes"] for run_ in results[label]]
        peak = times(label, "peak_bytes")
        print(f"  {label:38} {summary(per, 1, 'B/B')}   peak {summary(peak, 2**-20, 'MiB')}")
    print("\ntranslating (Includes for the table), per path")
    for label in labels:
        way, _, _, paths = CASES[label]
        if paths >= 100_000:
            per = [run_["translate_seconds"] / run_["paths"] for run_ in results[label]]
            print(f"  {label:38} {summary(per, 1e9, 'ns')}")
    print("\nhostile shapes: build and translate")
    for label in ("overlapping 800", "overlapping 2000", "protections 2400",
                  "3 wildcards, 64 KB path", "16 wildcards, 64 KB path",
                  "3 wildcards, 1 MB path", "16 wildcards, 1 MB path"):
        total = [run_["build_seconds"] + run_["translate_seconds"] for run_ in results[label]]
        print(f"  {label:38} {summary(total, 1e3, 'ms')}")
    joined = times("1 MB literal joined with its reverse", "joined_seconds")
    print(f"  {'1 MB literal joined, its lines made':38} {summary(joined, 1e3, 'ms')}")

    def ratio(a, key_a, b, key_b):
        return [x[key_a] / y[key_b] for x, y in zip(results[a], results[b])]

    print("\nratios, round by round")
    for text, values in (
        ("Insert / FromLines, 1000 lines", ratio("client 1000 Insert", "build_seconds",
                                                 "client 1000 FromLines", "build_seconds")),
        ("Insert / FromLines, 10000 lines", ratio("client 10000 Insert", "build_seconds",
                                                  "client 10000 FromLines", "build_seconds")),
        ("per path, 10000 lines / 10 lines", ratio("client 10000 Translate 1M",
                                                   "translate_seconds",
                                                   "client 10 Translate 1M",
                                                   "translate_seconds")),
        ("regex / Map translating, 100 lines", ratio("client 100 regex 100k",
                                                     "translate_seconds",
                                                     "client 100 Translate 100k",
                                                     "translate_seconds")),
        ("regex build / FromLines, 10000 lines", ratio("client 10000 regex build",
                                                       "build_seconds",
                                                       "client 10000 FromLines",
                                                       "build_seconds")),
    ):
        print(f"  {text:38} {summary(values, 1, 'x')}")
    if args.before:
        print("\nbefore and now, same rounds: build + translate")
        for label in BEFORE:
            now = [x["build_seconds"] + x["translate_seconds"] for x in results[label]]
            then = [x["build_seconds"] + x["translate_seconds"]
                    for x in results["before: " + label]]
            ratio_ = [b / a for a, b in zip(now, then)]
            print(f"  {label:32} now {summary(now, 1e3, 'ms')}  before "
                  f"{summary(then, 1e3, 'ms')}  before/now {summary(ratio_, 1, 'x')}")
            mem_now = [x["map_bytes"] / x["line_bytes"] for x in results[label]]
            mem_then = [x["map_bytes"] / x["line_bytes"] for x in results["before: " + label]]
            print(f"  {'':32} held B/B now {statistics.median(mem_now):.1f}, before "
                  f"{statistics.median(mem_then):.1f}")
    agree = all(x["mapped"] == y["mapped"] for x, y in
                zip(results["client 100 regex 100k"], results["client 100 Translate 100k"]))
    print(f"\npaths mapped, Map and regex at 100 lines: {'the same' if agree else 'DIFFER'}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Decode benchmarks of two or more depotdump_bench builds, side by side.

Runs every binary once per round, the order rotated each round, so that each
meets the same load; prints for each benchmark the min and median over the
rounds of its time per iteration, and for the ratios named below their min
and median over the rounds (each ratio taken within one binary's run):

    python3 bench/decode_rounds.py --rounds 7 after=build/release/bench/depotdump_bench \
        before=/tmp/bench_before

Ratios: each wide record's (wide, describe-like, random keys) time per
stream byte over the 16 MiB fstat stream's; each decode stream's time over
its memcpy into fresh memory; and each build's time over the last build's
in the same round.
"""
import argparse
import json
import statistics
import subprocess

FILTER = ("^BM_(Decode(Fstat|Changes|WideDict|Describe|RandomKeys|NonesInDict|RepeatedKey)|"
          "Copy(Fstat|Changes)Fresh)/")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="+", metavar="NAME=BINARY")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--filter", default=FILTER)
    parser.add_argument("--min-time", default="0.5")
    return parser.parse_args()


def run_once(binary, pattern, min_time):
    out = subprocess.run(
        [binary, f"--benchmark_filter={pattern}", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["run_name"].removesuffix("/manual_time")
        rows[name] = b
    return rows


def per_byte(row):
    return row["real_time"] / row.get("stream_bytes", 1)


def ratios(rows):
    out = {}
    fstat = rows.get("BM_DecodeFstat/16777216")
    for name, row in rows.items():
        if name.startswith(("BM_DecodeWideDict/", "BM_DecodeDescribe/", "BM_DecodeRandomKeys/")) \
                and fstat:
            out[f"{name} per byte / fstat 16 MiB"] = per_byte(row) / per_byte(fstat)
        for shape in ("Fstat", "Changes"):
            prefix = f"BM_Decode{shape}/"
            copy = rows.get(f"BM_Copy{shape}Fresh/" + name[len(prefix):])
            if name.startswith(prefix) and copy:
                out[f"{name} / memcpy fresh"] = row["real_time"] / copy["real_time"]
    return out


def summary(values):
    return f"{min(values):10.3f} {statistics.median(values):10.3f}"


def main():
    args = parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    times = {name: {} for name, _ in builds}
    rates = {name: {} for name, _ in builds}
    counters = {name: {} for name, _ in builds}
    for r in range(args.rounds):
        order = builds[r % len(builds):] + builds[:r % len(builds)]
        for name, binary in order:
            rows = run_once(binary, args.filter, args.min_time)
            for bench, row in rows.items():
                times[name].setdefault(bench, []).append(row["real_time"])
                for key in ("peak_heap_bytes_per_stream_byte", "heap_bytes_per_stream_byte",
                            "peak_bytes_per_stream_byte"):
                    if key in row:
                        counters[name].setdefault(bench, {}).setdefault(key, []).append(row[key])
            for key, value in ratios(rows).items():
                rates[name].setdefault(key, []).append(value)
    names = [name for name, _ in builds]
    print(f"{args.rounds} rounds; min and median of each build, ms per iteration")
    for bench in times[names[0]]:
        cells = "   ".join(f"{n}: {summary(times[n].get(bench, [0]))}" for n in names)
        print(f"{bench:42} {cells}")
    if len(names) > 1:
        print(f"\ntime over {names[-1]}'s in the same round, min and median over the rounds")
        base = times[names[-1]]
        for bench in base:
            cells = "   ".join(
                f"{n}: {summary([t / b for t, b in zip(times[n].get(bench, []), base[bench])])}"
                for n in names[:-1])
            print(f"{bench:42} {cells}")
    print("\nratios, min and median over the rounds")
    for key in rates[names[0]]:
        cells = "   ".join(f"{n}: {summary(rates[n].get(key, [0]))}" for n in names)
        print(f"{key:58} {cells}")
    print("\nmemory counters, max over the rounds")
    for bench in counters[names[0]]:
        for key in counters[names[0]][bench]:
            cells = "   ".join(f"{n}: {max(counters[n].get(bench, {}).get(key, [0])):.3f}"
                               for n in names)
            print(f"{bench:42} {key:34} {cells}")


if __name__ == "__main__":
    main()

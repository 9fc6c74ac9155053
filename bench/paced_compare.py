#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Run and depotdump against a paced stand-in `p4`, beside the stand-in alone.

The stand-in (depotdump_paced_writer) writes a stream at a fixed rate, as a
client waiting on a server does. Each repetition times, in turn: the stand-in
alone writing to /dev/null; one Run (depotdump_capture_rss, which reports
Run's own wall time and the peak resident set); depotdump to /dev/null as a
whole process; and the same two for each --other build given (a program
pair of an earlier tree). The order rotates from repetition to repetition so
that each side meets the same load; figures are medians.

    paced_compare.py --build build/release --stream fstat-256.bin --times 4 \\
        --rate 200e6 --other before=/tmp/capture_rss,/tmp/depotdump
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time


def timed(argv, env):
    start = time.perf_counter()
    proc = subprocess.run(argv, env=env, stdout=subprocess.PIPE if argv[0].endswith("rss")
                          else subprocess.DEVNULL, check=True)
    return time.perf_counter() - start, proc.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--stream", required=True)
    ap.add_argument("--times", type=int, default=1)
    ap.add_argument("--rate", type=float, default=200e6, help="bytes per second; 0 unpaced")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--other", action="append", default=[],
                    help="NAME=CAPTURE_RSS,DEPOTDUMP of another build")
    args = ap.parse_args()

    builds = {"ours": (os.path.join(args.build, "bench/depotdump_capture_rss"),
                       os.path.join(args.build, "cli/depotdump/depotdump"))}
    for other in args.other:
        name, programs = other.split("=", 1)
        builds[name] = tuple(programs.split(","))
    writer = os.path.abspath(os.path.join(args.build, "bench/depotdump_paced_writer"))
    stream_bytes = os.path.getsize(args.stream) * args.times

    with tempfile.TemporaryDirectory() as standin:
        with open(os.path.join(standin, "p4"), "w") as script:
            script.write(f"#!/bin/sh\nexec '{writer}' {args.rate} '{os.path.abspath(args.stream)}'"
                         f" {args.times}\n")
        os.chmod(os.path.join(standin, "p4"), 0o755)
        env = dict(os.environ, PATH=standin)
        jobs = [("stand-in", [os.path.join(standin, "p4")])]
        for name, (rss, dump) in builds.items():
            jobs.append((f"Run {name}", [rss, "fstat", "//depot/..."]))
            jobs.append((f"depotdump {name}", [dump, "fstat", "//depot/..."]))
        seconds = {name: [] for name, _ in jobs}
        peaks = {name: [] for name, _ in jobs}
        for rep in range(args.repetitions):
            for name, argv in jobs[rep % len(jobs):] + jobs[:rep % len(jobs)]:
                wall, out = timed(argv, env)
                if name.startswith("Run"):
                    report = json.loads(out)
                    wall = report["run_seconds"]
                    peaks[name].append(report["max_rss_bytes"])
                seconds[name].append(wall)

    alone = statistics.median(seconds["stand-in"])
    print(f"stream {stream_bytes} bytes at {args.rate:g} B/s, medians of {args.repetitions}")
    print(f"{'what':<22} {'seconds':>8} {'/ stand-in':>10} {'peak RSS / byte':>16}")
    for name, _ in jobs:
        median = statistics.median(seconds[name])
        peak = f"{statistics.median(peaks[name]) / stream_bytes:.3f}" if peaks[name] else ""
        print(f"{name:<22} {median:8.3f} {median / alone:10.3f} {peak:>16}")


if __name__ == "__main__":
    main()

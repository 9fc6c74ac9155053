#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""depotdump beside the floor of its writes, on the same stream and sink.

The floor is depotdump_write_floor replaying depotdump's own output in the
same writes (each pair line, each record's empty line, then the result line)
and doing nothing else. For each fstat-like stream size this script

- generates the stream with depotdump_streamgen and a stand-in p4 that cats
  it (the stand-in of compare.py);
- runs this build's depotdump once to a file, splits that output into its
  prints (depotdump_write_floor split) and checks that the prints are as many
  as the stream's pairs and records plus the result line, so the replay makes
  depotdump's writes;
- checks that every --other depotdump prints the same bytes;
- then, round by round, runs the floor, this depotdump and each --other one,
  in an order that rotates from round to round, with standard output on
  /dev/null and on a regular file (created afresh outside the clock), and
  prints min and median wall time of each, their ratios to the floor's, and
  the median of the ratio within each round.

    python3 bench/floor_compare.py --build build/release --mib 64 --mib 256 \\
        --rounds 7 --other before=/tmp/before/cli/depotdump/depotdump

The floor also reports the time of its write loop alone (the "loop" rows),
without its process start and mapping its input. MiB is 2^20 bytes.
"""

import argparse
import marshal
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import P4_ARGS, generate, make_stand_in, tool  # noqa: E402

SINKS = ("/dev/null", "a file")


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/release",
                        help="CMake build directory with depotdump, depotdump_streamgen "
                             "and depotdump_write_floor")
    parser.add_argument("--mib", type=int, action="append",
                        help="fstat stream size in MiB (repeatable; default 64 and 256)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--other", action="append", default=[],
                        help="NAME=DEPOTDUMP: another build's depotdump, run beside ours")
    parser.add_argument("--scratch", default=None,
                        help="directory for the streams, outputs and sink file")
    return parser.parse_args()


def prints_expected(stream_path):
    """Pairs plus records plus the result line, by a marshal.load loop."""
    count = 1
    with open(stream_path, "rb") as f:
        while True:
            try:
                count += len(marshal.load(f)) + 1
            except EOFError:
                return count


def run_to(command, env, sink, scratch):
    """Wall seconds and standard error of `command` writing to `sink`."""
    if sink == "/dev/null":
        out = open(os.devnull, "wb")
    else:
        if os.path.exists(scratch):
            os.remove(scratch)
        out = open(scratch, "wb")
    with out:
        start = time.perf_counter()
        proc = subprocess.run(command, env=env, stdout=out, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"floor_compare.py: {command[0]} failed: {proc.stderr.decode()}")
    return seconds, proc.stderr.decode()


def prepare(streamgen, floor, depotdumps, mib, tmp):
    """The stand-in's environment and the floor's command for one stream."""
    stream_path = os.path.join(tmp, f"fstat-{mib}.bin")
    generate(streamgen, "fstat", mib << 20, stream_path)
    env = make_stand_in(os.path.join(tmp, f"p4-{mib}"), stream_path)
    output_path = os.path.join(tmp, f"output-{mib}.txt")
    sizes_path = os.path.join(tmp, f"sizes-{mib}.bin")
    outputs = {}
    for name, depotdump in depotdumps.items():
        path = output_path if name == "ours" else output_path + "." + name
        with open(path, "wb") as out:
            subprocess.run([depotdump] + P4_ARGS, env=env, stdout=out, check=True)
        outputs[name] = path
    for name, path in outputs.items():
        if subprocess.run(["cmp", "-s", output_path, path]).returncode != 0:
            sys.exit(f"floor_compare.py: {name} prints other bytes than ours")
        if path != output_path:
            os.remove(path)
    with open(sizes_path, "wb") as out:
        subprocess.run([floor, "split", output_path], stdout=out, check=True)
    prints = os.path.getsize(sizes_path) // 4
    expected = prints_expected(stream_path)
    if prints != expected:
        sys.exit(f"floor_compare.py: the output splits into {prints} prints, "
                 f"the stream gives {expected}")
    return env, [floor, "replay", output_path, sizes_path], prints


def measure(jobs, env, rounds, scratch):
    """{(sink, name): [seconds per round]}, plus the floor's loop times."""
    seconds = {(sink, name): [] for sink in SINKS for name in list(jobs) + ["loop"]}
    names = list(jobs)
    for r in range(rounds):
        for sink in SINKS:
            for name in names[r % len(names):] + names[:r % len(names)]:
                wall, err = run_to(jobs[name], env, sink, scratch)
                seconds[(sink, name)].append(wall)
                if name == "floor":
                    loop = re.search(r"write_seconds ([0-9.]+)", err)
                    seconds[(sink, "loop")].append(float(loop.group(1)))
    if os.path.exists(scratch):
        os.remove(scratch)
    return seconds


def report(mib, prints, seconds, names, rounds):
    print(f"\n{mib} MiB fstat stream, {prints:,} writes, {rounds} rounds")
    print(f"{'sink':<10} {'what':<16} {'min s':>8} {'median s':>9} "
          f"{'min / floor':>12} {'median / floor':>15} {'per round':>10}")
    for sink in SINKS:
        floor = seconds[(sink, "floor")]
        for name in names + ["loop"]:
            s = seconds[(sink, name)]
            label = "floor's loop" if name == "loop" else name
            # The median of each round's ratio: both sides of it ran seconds apart.
            per_round = statistics.median(a / b for a, b in zip(s, floor))
            print(f"{sink:<10} {label:<16} {min(s):8.3f} {statistics.median(s):9.3f} "
                  f"{min(s) / min(floor):12.3f} "
                  f"{statistics.median(s) / statistics.median(floor):15.3f} {per_round:10.3f}")


def main():
    args = parse_args()
    streamgen = tool(args.build, "depotdump_streamgen")
    floor = tool(args.build, "depotdump_write_floor")
    depotdumps = {"ours": tool(args.build, "depotdump", os.path.join("cli", "depotdump"))}
    for other in args.other:
        name, path = other.split("=", 1)
        depotdumps[name] = path
    with tempfile.TemporaryDirectory(prefix="depotdump-floor-", dir=args.scratch) as tmp:
        for mib in args.mib or [64, 256]:
            env, floor_command, prints = prepare(streamgen, floor, depotdumps, mib, tmp)
            jobs = {"floor": floor_command,
                    **{name: [path] + P4_ARGS for name, path in depotdumps.items()}}
            seconds = measure(jobs, env, args.rounds, os.path.join(tmp, "sink.txt"))
            report(mib, prints, seconds, list(jobs), args.rounds)
            for name in os.listdir(tmp):
                if name.startswith(("fstat-", "output-", "sizes-")):
                    os.remove(os.path.join(tmp, name))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the dev workflow (configure, build, every test) against the demo
workflow (configure, build depotdump, the demo and the examples), each in a
fresh clone of the repository's HEAD, in alternating rounds on one machine,
and lists the slowest tests of the dev runs.

    python3 bench/suite_time.py [--rounds N] [--repo DIR]

Each run is what `cmake --workflow --preset NAME` does on a fresh clone, its
steps timed one by one. Prints min and median of each step and of the whole,
the ratio of the dev workflow to the demo one, and the tests that took
longest (median over the rounds).
"""
import argparse
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

STEPS = {
    "demo": [["cmake", "--preset", "demo"], ["cmake", "--build", "--preset", "demo"]],
    "dev": [["cmake", "--preset", "dev"], ["cmake", "--build", "--preset", "dev"],
            ["ctest", "--preset", "dev"]],
}
STEP_NAMES = ["configure", "build", "test"]
TEST_LINE = re.compile(r"Test +#\d+: (\S+) \.+\s+Passed\s+([\d.]+) sec")


def run_workflow(repo, preset, scratch):
    clone = pathlib.Path(scratch) / preset
    shutil.rmtree(clone, ignore_errors=True)
    subprocess.run(["git", "clone", "-q", str(repo), str(clone)], check=True)
    seconds, output = [], ""
    for command in STEPS[preset]:
        start = time.monotonic()
        done = subprocess.run(command, cwd=clone, capture_output=True, text=True)
        seconds.append(time.monotonic() - start)
        output += done.stdout + done.stderr
        if done.returncode != 0:
            sys.exit(f"{' '.join(command)} failed in {clone}:\n{output[-4000:]}")
    shutil.rmtree(clone)
    tests = {name: float(s) for name, s in TEST_LINE.findall(output)}
    return seconds, tests


def summary(values):
    return f"min {min(values):6.2f} s  median {statistics.median(values):6.2f} s"


def main():
    here = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repo", default=str(here))
    parser.add_argument("--slowest", type=int, default=10)
    args = parser.parse_args()

    times = {preset: [] for preset in STEPS}
    tests = {}
    with tempfile.TemporaryDirectory(prefix="suite_time.") as scratch:
        for round_number in range(args.rounds):
            # Alternate which goes first, so that neither always meets the
            # machine's load of the other's tail.
            order = ["demo", "dev"] if round_number % 2 == 0 else ["dev", "demo"]
            for preset in order:
                seconds, run_tests = run_workflow(args.repo, preset, scratch)
                times[preset].append(seconds)
                for name, s in run_tests.items():
                    tests.setdefault(name, []).append(s)
                print(f"round {round_number + 1} {preset:4}: {sum(seconds):6.2f} s "
                      f"({', '.join(f'{n} {s:.2f}' for n, s in zip(STEP_NAMES, seconds))})",
                      flush=True)

    print()
    for preset, runs in times.items():
        print(f"{preset:4} workflow: {summary([sum(r) for r in runs])}")
        for index, name in enumerate(STEP_NAMES[:len(runs[0])]):
            print(f"  {name:9}      {summary([r[index] for r in runs])}")
    dev = [sum(r) for r in times["dev"]]
    demo = [sum(r) for r in times["demo"]]
    # Each round's two runs met much the same load, so the ratio within a
    # round is the steadier figure.
    paired = [a / b for a, b in zip(dev, demo)]
    print(f"dev / demo: {statistics.median(paired):.2f} median of the rounds' ratios "
          f"({', '.join(f'{r:.2f}' for r in paired)}); "
          f"{statistics.median(dev) / statistics.median(demo):.2f} of the medians, "
          f"{min(dev) / min(demo):.2f} of the minima")
    print(f"\nslowest tests (median of {args.rounds}):")
    ranked = sorted(tests.items(), key=lambda item: -statistics.median(item[1]))
    for name, values in ranked[:args.slowest]:
        print(f"  {statistics.median(values):6.2f} s  {name}")


if __name__ == "__main__":
    main()

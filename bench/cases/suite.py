# SPDX-License-Identifier: MIT
"""The dev workflow (configure, build, every test) against the demo workflow.

Each side is what `cmake --workflow --preset NAME` does, on a fresh clone of
the repository's HEAD, its steps timed one by one: demo (configure, build
depotdump, the demo and the examples) and dev (configure, build, ctest).
Ratios are dev's over demo's in the same round. The builds run with
CMAKE_BUILD_PARALLEL_LEVEL=6 (--jobs), the tests with the preset's jobs. report() lists the tests
that took longest over the dev runs (median over the rounds). Each round
builds the whole project twice: a round takes minutes.

    python3 bench/rounds.py suite --rounds 5
"""
import re
import shutil
import statistics

from rounds import Side

STEPS = {
    "demo": [["cmake", "--preset", "demo"], ["cmake", "--build", "--preset", "demo"]],
    "dev": [["cmake", "--preset", "dev"], ["cmake", "--build", "--preset", "dev"],
            ["ctest", "--preset", "dev"]],
}
STEP_NAMES = ["configure", "build", "test"]
TEST_LINE = re.compile(r"Test +#\d+: (\S+) \.+\s+Passed\s+([\d.]+) sec")


def options(parser):
    parser.add_argument("--repo", help="repository to clone (default: this one)")
    parser.add_argument("--slowest", type=int, default=10, help="slowest tests listed")
    parser.add_argument("--jobs", default="6",
                        help="CMAKE_BUILD_PARALLEL_LEVEL of the builds (the machine is shared)")


def setup(ctx):
    ctx.tests = {}


def workflow(preset):
    def run(ctx):
        clone = f"{ctx.tmp}/{preset}"
        shutil.rmtree(clone, ignore_errors=True)
        ctx.run(["git", "clone", "-q", ctx.args.repo or ctx.repo, clone])
        figures, output = {}, ""
        for name, command in zip(STEP_NAMES, STEPS[preset]):
            done = ctx.run(command, cwd=clone,
                           env={"CMAKE_BUILD_PARALLEL_LEVEL": ctx.args.jobs})
            figures[f"{name} s"] = done.wall
            output += done.stdout.decode(errors="replace")
        figures["whole s"] = sum(figures.values())
        shutil.rmtree(clone)
        for test, seconds in TEST_LINE.findall(output):
            ctx.tests.setdefault(test, []).append(float(seconds))
        return figures
    return run


def sides(ctx):
    return [Side("demo", run=workflow("demo")), Side("dev", run=workflow("dev"))]


def report(ctx, samples):
    print(f"slowest tests of the dev runs (median of {len(samples['dev']['whole s'])}):")
    ranked = sorted(ctx.tests.items(), key=lambda item: -statistics.median(item[1]))
    for name, values in ranked[:ctx.args.slowest]:
        print(f"  {statistics.median(values):6.2f} s  {name}")

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Interleaved side-by-side rounds: the one runner of every comparison in bench/.

    python3 bench/rounds.py --list
    python3 bench/rounds.py CASE [--rounds N] [--tree NAME=REV|DIR]... [case options]
    python3 bench/rounds.py CASE --help          # the case's own options

Every round runs each side of the case once, in an order that rotates from
round to round (--shuffle SEED: shuffled instead, with that seed), so that
load from other users of the machine falls on every side alike. It then
prints one Markdown table, ready for bench/README.md: per figure and side the
min and median over the rounds, and the min and median over the rounds of
the side's figure divided by its baseline's in the same round (the baseline
is the first side unless the side names another).

Contract for case authors
-------------------------
A case is a file bench/cases/NAME.py (NAME is the case's name; files whose
name starts with "_" are helpers, not cases). Its docstring's first line is
what --list shows; the rest is its --help. It defines:

    ROUNDS = 5                  # optional: default rounds (at least 5)
    TARGETS = ["depotdump"]     # optional: build targets its programs need
                                # (what a --tree at a revision builds)
    def options(parser): ...    # optional: argparse options of its own
    def setup(ctx): ...         # optional: make streams, stand-ins, check
                                # outputs, before the first round
    def sides(ctx): return [Side(...), ...]            # required
    def report(ctx, samples): ...  # optional: lines printed after the table

A Side is one thing measured each round:

    Side(name, argv, read=None, env=None, cwd=None, sink=None,
         baseline=None, timed=None)
    Side(name, run=callable)    # callable(ctx) -> {figure: value}

- argv is the command line. The runner starts it itself and times it with
  os.wait4: figures "wall s", "user s", "system s", "max RSS MiB" (of the
  child and the children it waited for; for the last three the child is
  started by bench/depotdump_rusage, since a peak resident set survives
  exec and the runner's own would show as the child's). `timed` chooses
  which of them the table shows: by default all four when `read` is None
  and none when `read` is given; pass e.g.
  timed=("wall",) to keep some beside what the program prints, or a dict
  to rename them (timed={"wall": "s"}).
- read turns what the program printed into figures:
  read(stdout: bytes, stderr: bytes) -> {figure: float}. json_line(...)
  and gbench(...) below make the common ones (one JSON line; a Google
  Benchmark --benchmark_format=json report). Derived figures (ratios within
  one run) are just more entries of the dict.
- sink is where the child's standard output goes: "capture" (read by the
  runner; the default when `read` is given), "null" (/dev/null; the default
  otherwise), "file" (a file in the scratch directory, truncated outside the
  clock) or "pipe" (a pipe drained by cat; the wall time runs until cat has
  read everything). Standard error is always captured; `read` gets b"" for
  stdout unless it is captured.
- env holds variables set or replaced for the child; cwd its directory.
- baseline names the side its ratios are taken to (default: the first); a
  side that is its own baseline has no ratios.
- A side with run=callable is measured by the callable, which may use
  ctx.run(argv, ...) to time children the same way; the runner does not time
  it. Use it for multi-step work (see suite.py).

ctx (Context) offers: ctx.args (parsed options), ctx.tmp (scratch directory,
removed afterwards), ctx.repo (the repository's top), ctx.trees (the trees
compared: this tree first, named "now", then each --tree), ctx.tree (this
tree), tree.program("cli/depotdump/depotdump") (a path in the tree's
build directory, checked to exist), tree.label("depotdump") (the name with
"@tree" appended when more than one tree is compared), ctx.streamgen(shape,
count) (a generated stream file, made once), ctx.stand_in(stream) (the
env of a side whose `p4` cats the stream), ctx.run(...). setup() keeps
what the sides need as attributes of ctx (ctx.env = ...).

A whole case, for example:

    '''depotdump against cat on the same 16 MiB stream.'''
    from rounds import Side

    def setup(ctx):
        ctx.stream = ctx.streamgen("fstat", 16 << 20)

    def sides(ctx):
        return [Side("cat", ["cat", ctx.stream]),
                Side("depotdump", [ctx.tree.program("cli/depotdump/depotdump"), "fstat"],
                     env=ctx.stand_in(ctx.stream))]

A run that fails does not always fail loudly: depotdump prints the error of
a p4 that failed and exits 0, so a case that runs it checks in setup() that
it prints what it should (see floor.py, python_process.py, start.py).

A --tree NAME=REV builds revision REV in a git worktree of its own under
build/trees/ (release configuration, the case's TARGETS), once; NAME=DIR
uses a build directory that is already there, laid out as build/release. Cases take each tree as sides of
their own: `[Side(t.label("depotdump"), [t.program(...)]) for t in ctx.trees]`.
"""

import argparse
import datetime
import importlib.util
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")
REPO = os.path.dirname(HERE)
MIB = float(1 << 20)
TIMES = ("wall s", "user s", "system s", "max RSS MiB")


class Side:
    def __init__(self, name, argv=None, read=None, env=None, cwd=None, sink=None,
                 baseline=None, timed=None, run=None):
        if (argv is None) == (run is None):
            raise ValueError(f"side {name}: give argv or run, not both")
        sink = sink or ("capture" if read else "null")
        if sink not in ("capture", "null", "file", "pipe"):
            raise ValueError(f"side {name}: sink {sink!r}")
        self.name, self.argv, self.read, self.env, self.cwd = name, argv, read, env, cwd
        self.sink, self.baseline, self.call = sink, baseline, run
        short = {"wall": "wall s", "user": "user s", "system": "system s", "rss": "max RSS MiB"}
        if timed is None:
            timed = () if read or run else TIMES
        if not isinstance(timed, dict):
            timed = {t: short.get(t, t) for t in timed}
        self.timed = {short.get(t, t): name for t, name in timed.items()}


class Timed:
    """What ctx.run measured: wall, user and system seconds, peak RSS, output."""

    def __init__(self, wall, usage, status, stdout, stderr):
        self.wall, self.status, self.stdout, self.stderr = wall, status, stdout, stderr
        self.user, self.system, max_rss_kib = usage
        self.max_rss = max_rss_kib * 1024  # Linux counts KiB

    def figures(self):
        return {"wall s": self.wall, "user s": self.user, "system s": self.system,
                "max RSS MiB": self.max_rss / MIB}


class Tree:
    def __init__(self, name, build, single):
        self.name, self.build, self._single = name, build, single

    def program(self, relative):
        path = os.path.join(self.build, relative)
        if not os.access(path, os.X_OK):
            sys.exit(f"rounds.py: {path} not found; build it with "
                     f"cmake --preset release && cmake --build build/release")
        return path

    def label(self, name):
        return name if self._single() else f"{name}@{self.name}"


class Context:
    def __init__(self, args, tmp, trees):
        self.args, self.tmp, self.repo, self.trees = args, tmp, REPO, trees
        self.tree = trees[0]
        self._streams = {}

    def run(self, argv, env=None, cwd=None, stdout="capture", stdin=subprocess.DEVNULL,
            check=True, max_rss=False):
        """Runs argv to its end and times it (os.wait4). stdout: "capture",
        "null", "file" (ctx.tmp/sink, truncated first), "pipe" (drained by
        cat, waited for) or an open file.

        A peak resident set survives exec, so a child of this process starts
        from this process's size. With max_rss the child is started by
        depotdump_rusage, a small program, which reports what the child used
        (at least its own 1 MiB or so); without, max_rss of the result
        is not the child's alone."""
        report = None
        if max_rss:
            report = os.path.join(self.tmp, "rusage")
            argv = [self.tree.program("bench/depotdump_rusage"), report, *argv]
        full_env = dict(os.environ, **(env or {}))
        reader = None
        if stdout == "capture":
            out = subprocess.PIPE
        elif stdout == "null":
            out = subprocess.DEVNULL
        elif stdout == "file":
            out = open(os.path.join(self.tmp, "sink"), "wb")
        elif stdout == "pipe":
            reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
            out = reader.stdin
        else:
            out = stdout
        start = time.perf_counter()
        child = subprocess.Popen(argv, env=full_env, cwd=cwd, stdout=out,
                                 stderr=subprocess.PIPE, stdin=stdin)
        captured, errors = _drain(child)
        _, status, rusage = os.wait4(child.pid, 0)
        usage = (rusage.ru_utime, rusage.ru_stime, rusage.ru_maxrss)
        child.returncode = os.waitstatus_to_exitcode(status)
        if reader:
            reader.stdin.close()
            reader.wait()
        wall = time.perf_counter() - start
        if stdout == "file":
            out.close()
        if report and child.returncode != 127:
            with open(report) as f:
                user, system, kib = f.read().split()
            usage = (float(user), float(system), int(kib))
        result = Timed(wall, usage, child.returncode, captured or b"", errors or b"")
        if check and child.returncode != 0:
            sys.exit(f"rounds.py: {' '.join(map(str, argv))} exited with "
                     f"{child.returncode}:\n{result.stderr.decode(errors='replace')[-2000:]}")
        return result

    def streamgen(self, shape, count):
        """The path of a stream made by depotdump_streamgen SHAPE COUNT (once)."""
        key = (shape, count)
        if key not in self._streams:
            path = os.path.join(self.tmp, f"{shape}-{count}.bin")
            with open(path, "wb") as out:
                subprocess.run([self.tree.program("bench/depotdump_streamgen"), shape, str(count)],
                               stdout=out, check=True)
            self._streams[key] = path
        return self._streams[key]

    def stand_in(self, stream):
        """{"PATH": DIR} where DIR's `p4` writes the stream and exits.

        PYTHONUNBUFFERED is taken out of the runner's environment: set, it
        makes Python sides write every print on its own."""
        os.environ.pop("PYTHONUNBUFFERED", None)
        directory = tempfile.mkdtemp(prefix="p4-", dir=self.tmp)
        script = os.path.join(directory, "p4")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nexec /bin/cat '{stream}'\n")
        os.chmod(script, 0o755)
        return {"PATH": directory + os.pathsep + os.environ.get("PATH", "")}


def _drain(child):
    """Reads the child's pipes to their ends without waiting on it (wait4 does)."""
    out = []
    thread = None
    if child.stdout is not None:
        thread = threading.Thread(target=lambda: out.append(child.stdout.read()))
        thread.start()
    errors = child.stderr.read()
    if thread:
        thread.join()
        child.stdout.close()
    child.stderr.close()
    return (out[0] if out else b""), errors


# Readers of what programs print -------------------------------------------

def json_line(keys=None, scale=None):
    """A reader of the last stdout line that is a JSON object: its numeric
    entries (or `keys`, a list or a {key: figure name} dict), each multiplied
    by scale.get(key, 1)."""
    scale = scale or {}

    def read(stdout, _stderr):
        lines = [l for l in stdout.decode().splitlines() if l.lstrip().startswith("{")]
        if not lines:
            raise ValueError("no JSON line in the output")
        row = json.loads(lines[-1])
        names = keys if isinstance(keys, dict) else {k: k for k in (keys or row)}
        return {names[k]: float(row[k]) * scale.get(k, 1) for k in names
                if isinstance(row.get(k), (int, float)) and not isinstance(row.get(k), bool)}
    return read


def gbench_rows(stdout):
    """{run name without /manual_time etc.: row} of a Google Benchmark JSON report."""
    rows = {}
    for row in json.loads(stdout)["benchmarks"]:
        if row.get("error_occurred"):
            raise ValueError(f"{row['name']}: {row.get('error_message')}")
        if row.get("run_type") == "aggregate":
            continue
        rows[row["name"]] = row
    return rows


def gbench(counters=(), derive=None):
    """A reader of a --benchmark_format=json report: per benchmark "NAME ms"
    (real time in milliseconds; NAME without /manual_time or /real_time),
    and "NAME COUNTER" for each counter named; derive(rows) adds figures
    computed from the rows of one run (keyed by their full names)."""
    def read(stdout, _stderr):
        rows = gbench_rows(stdout)
        figures = {}
        for name, row in rows.items():
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[row["time_unit"]]
            name = name.replace("/manual_time", "").replace("/real_time", "")
            figures[f"{name} ms"] = float(row["real_time"]) * scale
            for counter in counters:
                if counter in row:
                    figures[f"{name} {counter}"] = float(row[counter])
        if derive:
            figures.update(derive(rows))
        return figures
    return read


# The runner ----------------------------------------------------------------

def load_case(name):
    path = os.path.join(CASES, f"{name}.py")
    if name.startswith("_") or not os.path.isfile(path):
        sys.exit(f"rounds.py: no case {name!r} (see --list)")
    spec = importlib.util.spec_from_file_location(f"cases.{name}", path)
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, CASES)
    spec.loader.exec_module(module)
    return module


def case_names():
    return sorted(f[:-3] for f in os.listdir(CASES) if f.endswith(".py") and not f.startswith("_"))


def list_cases():
    for name in case_names():
        doc = (load_case(name).__doc__ or "").strip().splitlines()
        print(f"{name:12} {doc[0] if doc else ''}")


def git(*args, cwd=REPO):
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True,
                          text=True).stdout.strip()


def build_tree(name, spec, targets):
    """The build directory of a --tree: DIR as it is, or REV built once."""
    if os.path.isdir(spec):
        return os.path.abspath(spec)
    sha = git("rev-parse", "--verify", f"{spec}^{{commit}}")
    top = os.path.join(REPO, "build", "trees", sha[:12])
    if not os.path.isdir(top):
        print(f"tree {name}: worktree of {sha[:12]} in {top}", file=sys.stderr, flush=True)
        git("worktree", "add", "--detach", top, sha)
    build = os.path.join(top, "build", "release")
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", top, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DDEPOTDUMP_BENCH=ON", "-DDEPOTDUMP_TESTS=OFF", "-DDEPOTDUMP_WERROR=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    command = ["cmake", "--build", build, "-j", "6"]
    if targets:
        command += ["--target", *targets]
    print(f"tree {name}: {' '.join(command)}", file=sys.stderr, flush=True)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return build


def parse(argv):
    parser = argparse.ArgumentParser(prog="rounds.py", add_help=False,
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("case", nargs="?")
    parser.add_argument("--list", action="store_true", help="the cases and what each measures")
    parser.add_argument("-h", "--help", action="store_true")
    parser.add_argument("--rounds", type=int, help="rounds (default: the case's, at least 5)")
    parser.add_argument("--warmup", type=int, default=0, help="rounds run first and not counted")
    parser.add_argument("--shuffle", type=int, metavar="SEED",
                        help="shuffle the order of the sides each round (seeded) "
                             "instead of rotating it")
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"),
                        help="this tree's build directory (release preset)")
    parser.add_argument("--tree", action="append", default=[], metavar="NAME=REV|DIR",
                        help="another tree to compare, by revision or build directory")
    parser.add_argument("--scratch", help="directory for the scratch files (default /tmp)")
    parser.add_argument("--json", metavar="FILE", help="also write every sample to FILE")
    first, rest = parser.parse_known_args(argv)
    if first.list:
        list_cases()
        sys.exit(0)
    if not first.case:
        parser.print_help()
        print("\n" + __doc__.split("\n\n", 1)[1])
        sys.exit(0 if first.help else 2)
    case = load_case(first.case)
    case_parser = argparse.ArgumentParser(prog=f"rounds.py {first.case}", parents=[parser],
                                          add_help=False, description=case.__doc__,
                                          formatter_class=argparse.RawDescriptionHelpFormatter)
    if hasattr(case, "options"):
        case.options(case_parser)
    if first.help:
        case_parser.print_help()
        sys.exit(0)
    return case, case_parser.parse_args(argv)


def order_of(sides, round_index, rng):
    if rng:
        order = list(sides)
        rng.shuffle(order)
        return order
    shift = round_index % len(sides)
    return sides[shift:] + sides[:shift]


def measure(ctx, side):
    if side.call:
        return side.call(ctx)
    result = ctx.run(side.argv, env=side.env, cwd=side.cwd, stdout=side.sink,
                     max_rss=bool(set(side.timed) & {"user s", "system s", "max RSS MiB"}))
    figures = {side.timed[k]: v for k, v in result.figures().items() if k in side.timed}
    if side.read:
        try:
            figures.update(side.read(result.stdout, result.stderr))
        except (ValueError, KeyError) as error:
            sys.exit(f"rounds.py: side {side.name}: cannot read its figures: {error}")
    return figures


def summary_rows(sides, samples):
    """(figure, side, min, median, ratio min, ratio median, baseline) per row."""
    figures = []
    for side in sides:
        # Each side's own order kept: a figure it adds goes after its last
        # figure already listed, or at the end.
        at = len(figures)
        for figure in samples[side.name]:
            if figure in figures:
                at = figures.index(figure) + 1
            else:
                figures.insert(at, figure)
                at += 1
    by_name = {s.name: s for s in sides}
    rows = []
    for figure in figures:
        for side in sides:
            values = samples[side.name].get(figure)
            if not values:
                continue
            base = by_name[side.baseline or sides[0].name]
            ratios = None
            base_values = samples[base.name].get(figure)
            if base is not side and base_values and len(base_values) == len(values):
                ratios = [v / b for v, b in zip(values, base_values) if b]
            rows.append((figure, side.name, min(values), statistics.median(values),
                         min(ratios) if ratios else None,
                         statistics.median(ratios) if ratios else None, base.name))
    return rows


def number(value):
    if value is None:
        return "-"
    if abs(value) >= 10000:
        return f"{value:,.0f}"
    return f"{value:.4g}"


def print_table(sides, samples):
    rows = summary_rows(sides, samples)
    several_bases = len({r[6] for r in rows if r[4] is not None}) > 1
    print("| figure | side | min | median | ratio min | ratio median |"
          + (" to |" if several_bases else ""))
    print("| --- | --- | ---: | ---: | ---: | ---: |" + (" --- |" if several_bases else ""))
    for figure, side, low, mid, rlow, rmid, base in rows:
        figure, side, base = (text.replace("|", "\\|") for text in (figure, side, base))
        extra = f" {base if rlow is not None else ''} |" if several_bases else ""
        print(f"| {figure} | {side} | {number(low)} | {number(mid)} | {number(rlow)} | "
              f"{number(rmid)} |{extra}")


def describe_run(case_name, rounds, order, trees):
    head = git("rev-parse", "--short", "HEAD")
    # Documentation does not change a figure; anything else uncommitted may.
    dirty = " (with uncommitted changes)" if git(
        "status", "--porcelain", "--untracked-files=no", "--", ".", ":!*.md") else ""
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    others = "".join(f", {t.name} = {t.build}" for t in trees[1:])
    return (f"case {case_name}: {rounds} rounds, order {order}; {when}; commit {head}{dirty}"
            f"{others}; {os.cpu_count()} CPUs, load average at the start {load}")


def main(argv):
    case, args = parse(argv)
    rounds = args.rounds or max(5, getattr(case, "ROUNDS", 5))
    trees = []
    single = lambda: len(trees) == 1  # noqa: E731
    trees.append(Tree("now", os.path.abspath(args.build), single))
    for spec in args.tree:
        name, _, where = spec.rpartition("=")
        name = name or where
        trees.append(Tree(name, build_tree(name, where, getattr(case, "TARGETS", None)), single))
    with tempfile.TemporaryDirectory(prefix=f"rounds-{args.case}-", dir=args.scratch) as tmp:
        ctx = Context(args, tmp, trees)
        if hasattr(case, "setup"):
            case.setup(ctx)
        sides = case.sides(ctx)
        names = [s.name for s in sides]
        if len(set(names)) != len(names):
            sys.exit(f"rounds.py: two sides share a name in {names}")
        rng = random.Random(args.shuffle) if args.shuffle is not None else None
        order = f"shuffled (seed {args.shuffle})" if rng else "rotated every round"
        header = describe_run(args.case, rounds, order, trees)
        samples = {s.name: {} for s in sides}
        for index in range(args.warmup + rounds):
            for side in order_of(sides, index, rng):
                figures = measure(ctx, side)
                if index >= args.warmup:
                    for figure, value in figures.items():
                        samples[side.name].setdefault(figure, []).append(value)
            label = "warm-up round" if index < args.warmup else "round"
            print(f"{label} {index + 1 - (0 if index < args.warmup else args.warmup)} done",
                  file=sys.stderr, flush=True)
        print(header)
        print()
        print_table(sides, samples)
        if hasattr(case, "report"):
            print()
            case.report(ctx, samples)
        if args.json:
            with open(args.json, "w") as out:
                json.dump({"case": args.case, "header": header, "samples": samples}, out,
                          indent=1)


if __name__ == "__main__":
    main(sys.argv[1:])

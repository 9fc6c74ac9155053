# SPDX-License-Identifier: MIT
"""The whole depotdump process against a short Python program doing the same job.

Both run on a stand-in p4 catting a generated fstat stream, each with its
standard output on /dev/null, on a file and on a pipe read by cat (until cat
has read everything). The Python program runs p4 -G, reads the records with
a marshal.load loop from the pipe, prints each pair and an empty line per
record, then the result line with every record's keys sorted. Before the
rounds both are checked to print the same lines (compared as a sorted
multiset: pair order within a record may differ) on a 1 MiB stream. Ratios
are Python's time over depotdump's on the same sink.

    python3 bench/rounds.py python_process --mib 16
"""
import os
import subprocess
import sys

from rounds import Side

TARGETS = ["depotdump", "depotdump_streamgen"]
P4_ARGS = ["fstat", "//depot/..."]

PYTHON_DUMP = r"""
import marshal, subprocess, sys

def text(v):
    if isinstance(v, bytes):
        return v
    if isinstance(v, str):
        return v.encode()
    if v is None:
        return b"<nil>"
    if isinstance(v, dict):
        return b"map[" + b" ".join(text(k) + b":" + text(v[k]) for k in sorted(v)) + b"]"
    if isinstance(v, list):
        return b"[" + b" ".join(map(text, v)) + b"]"
    return str(v).encode()

out = sys.stdout.buffer
child = subprocess.Popen(["p4", "-G"] + sys.argv[1:], stdout=subprocess.PIPE)
records = []
while True:
    try:
        record = marshal.load(child.stdout)
    except EOFError:
        break
    for key, value in record.items():
        out.write(text(key) + b": " + text(value) + b"\n")
    out.write(b"\n")
    records.append(record)
child.wait()
out.write(b"\nResult: " + text(records) + b"\n")
"""


def options(parser):
    parser.add_argument("--mib", type=int, default=128, help="fstat stream size in MiB")


def sorted_lines(command, env):
    output = subprocess.run(command, env=dict(os.environ, **env), stdout=subprocess.PIPE,
                            check=True).stdout
    return sorted(output.split(b"\n"))


def setup(ctx):
    ctx.python = [sys.executable, "-c", PYTHON_DUMP, *P4_ARGS]
    small = ctx.stand_in(ctx.streamgen("fstat", 1 << 20))
    if sorted_lines([ctx.tree.program("cli/depotdump/depotdump"), *P4_ARGS], small) != \
            sorted_lines(ctx.python, small):
        raise SystemExit("python_process: depotdump and the Python program print other lines")
    ctx.env = ctx.stand_in(ctx.streamgen("fstat", ctx.args.mib << 20))


def sides(ctx):
    result = []
    for sink, label in (("null", "/dev/null"), ("file", "a file"), ("pipe", "a pipe")):
        base = f"depotdump to {label}"
        result.append(Side(base, [ctx.tree.program("cli/depotdump/depotdump"), *P4_ARGS],
                           env=ctx.env, sink=sink, baseline=base))
        result.append(Side(f"python to {label}", ctx.python, env=ctx.env, sink=sink,
                           baseline=base))
    return result

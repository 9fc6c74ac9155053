# SPDX-License-Identifier: MIT
"""depotdump beside the floor of its writes, on the same stream and sink.

The floor is depotdump_write_floor replaying depotdump's own output in the
same writes (each pair line, each record's empty line, then the result line)
and doing nothing else. Before the rounds: a generated fstat stream and a
stand-in p4 that cats it; this tree's depotdump run once to a file, its
output split into its prints and checked to be as many as the stream's pairs
and records plus the result line; every tree's depotdump checked to print
the same bytes. Sides: the floor and each tree's depotdump, with standard
output on /dev/null and on a regular file, ratios to the floor on the same
sink. "floor loop" is the floor's write loop alone (no process start, no
mapping of its input), as it reports it.

    python3 bench/rounds.py floor --mib 256 --tree before=HEAD~3
"""
import marshal
import os
import re
import subprocess

from rounds import Side

TARGETS = ["depotdump", "depotdump_streamgen", "depotdump_write_floor"]
P4_ARGS = ["fstat", "//depot/..."]
ROUNDS = 7


def options(parser):
    parser.add_argument("--mib", type=int, default=64, help="fstat stream size in MiB")


def prints_expected(stream_path):
    """Pairs plus records plus the result line, by a marshal.load loop."""
    count = 1
    with open(stream_path, "rb") as f:
        while True:
            try:
                count += len(marshal.load(f)) + 1
            except EOFError:
                return count


def setup(ctx):
    stream = ctx.streamgen("fstat", ctx.args.mib << 20)
    ctx.env = ctx.stand_in(stream)
    ctx.output = os.path.join(ctx.tmp, "output.txt")
    outputs = []
    for t in ctx.trees:
        path = ctx.output if t is ctx.tree else f"{ctx.output}.{len(outputs)}"
        with open(path, "wb") as out:
            ctx.run([t.program("cli/depotdump/depotdump"), *P4_ARGS], env=ctx.env, stdout=out)
        outputs.append(path)
    for path in outputs[1:]:
        if subprocess.run(["cmp", "-s", ctx.output, path]).returncode != 0:
            raise SystemExit(f"floor: {path} holds other bytes than this tree's output")
        os.remove(path)
    ctx.sizes = os.path.join(ctx.tmp, "sizes.bin")
    floor = ctx.tree.program("bench/depotdump_write_floor")
    with open(ctx.sizes, "wb") as out:
        subprocess.run([floor, "split", ctx.output], stdout=out, check=True)
    prints, expected = os.path.getsize(ctx.sizes) // 4, prints_expected(stream)
    if prints != expected:
        raise SystemExit(f"floor: the output splits into {prints} prints, the stream gives "
                         f"{expected}")


def floor_read(_stdout, stderr):
    loop = re.search(rb"write_seconds ([0-9.]+)", stderr)
    return {"floor loop s": float(loop.group(1))}


def sides(ctx):
    floor = [ctx.tree.program("bench/depotdump_write_floor"), "replay", ctx.output, ctx.sizes]
    result = []
    for sink, label in (("null", "/dev/null"), ("file", "file")):
        base = f"floor > {label}"
        result.append(Side(base, floor, sink=sink, read=floor_read, timed=("wall",),
                           baseline=base))
        result += [Side(f"{t.label('depotdump')} > {label}",
                        [t.program("cli/depotdump/depotdump"), *P4_ARGS],
                        env=ctx.env, sink=sink, baseline=base, timed=("wall",))
                   for t in ctx.trees]
    return result

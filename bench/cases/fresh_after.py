# SPDX-License-Identifier: MIT
"""Wide and describe-like records decoded in a fresh process after another large program.

Before every decode, `depotdump_fresh_decode touch MIB` writes every page of
MIB MiB of fresh memory and exits, leaving the system's free memory as a
large program leaves it. Then one decode per process: per tree "decode" (an
Unmarshal loop) and "chunks" (the way Run decodes), each also with
transparent huge pages disabled for its process ("thp-off"). This tree's
fresh_decode.cpp is built against each tree's library (release build), so
that trees from before it existed compare too. Figures: the timed part's
ms, its page faults and system time; each side's ratios are to this
tree's side of the same mode.

    python3 bench/rounds.py fresh_after --shape wide --count 1000000 \\
        --tree a1ab540=a1ab540 --tree prev=HEAD~8
    python3 bench/rounds.py fresh_after --shape describe --count 100000 --tree a1ab540=a1ab540
"""
import os
import subprocess

from rounds import Side, json_line

TARGETS = ["depotdump_p4"]
ROUNDS = 9

READ = json_line({"seconds": "ms", "page_faults": "page faults",
                  "system_seconds": "system ms"},
                 {"seconds": 1e3, "system_seconds": 1e3})


def options(parser):
    parser.add_argument("--shape", default="wide", help="depotdump_streamgen shape")
    parser.add_argument("--count", type=int, default=1000000, help="depotdump_streamgen count")
    parser.add_argument("--touch-mib", type=int, default=3072,
                        help="MiB the program before each decode writes (0: none)")
    parser.add_argument("--modes", default="decode,chunks")


def build_fresh_decode(ctx, tree):
    """This tree's fresh_decode.cpp built against `tree`'s library."""
    build = tree.build
    source = os.path.dirname(os.path.dirname(os.path.abspath(build)))
    out = os.path.join(ctx.tmp, f"fresh_decode-{tree.name}")
    subprocess.run(["g++", "-std=c++20", "-O3", "-DNDEBUG",
                    f"-I{source}/include", f"-I{build}/include", f"-I{source}/src",
                    f"-I{ctx.repo}/bench", os.path.join(ctx.repo, "bench", "fresh_decode.cpp"),
                    os.path.join(build, "libdepotdump-p4.a"), "-o", out], check=True)
    return out


def setup(ctx):
    ctx.stream = ctx.streamgen(ctx.args.shape, ctx.args.count)
    ctx.decoders = {t.name: build_fresh_decode(ctx, t) for t in ctx.trees}
    ctx.toucher = ctx.tree.program("bench/depotdump_fresh_decode")


def decode_after_touch(argv):
    def run(ctx):
        if ctx.args.touch_mib:
            ctx.run([ctx.toucher, "touch", str(ctx.args.touch_mib)], stdout="null")
        return READ(ctx.run(argv).stdout, b"")
    return run


def sides(ctx):
    """Per tree and mode, with and without THP; each side's ratios are to
    this tree's side of the same mode."""
    result = []
    for t in ctx.trees:
        for mode in ctx.args.modes.split(","):
            for extra, suffix in (([], ""), (["thp-off"], " thp-off")):
                argv = [ctx.decoders[t.name], mode, ctx.stream, *extra]
                result.append(Side(t.label(mode + suffix), run=decode_after_touch(argv),
                                   baseline=ctx.tree.label(mode)))
    return result

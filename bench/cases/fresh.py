# SPDX-License-Identifier: MIT
"""One decode per process against a memcpy into fresh memory.

depotdump_fresh_decode, every run a process of its own: "copy" (one memcpy of
the stream into memory mapped for it: the floor, first side) and, per tree,
"decode" (an Unmarshal loop) and "chunks" (the way Run decodes). Figures:
the timed part's ms, its page faults and its system time (as the kernel
accounts it, rough for runs of a few ms); ratios are to the copy's.

    python3 bench/rounds.py fresh --shape changes --bytes 16777216 --tree before=HEAD~3
"""
from rounds import Side, json_line

TARGETS = ["depotdump_fresh_decode", "depotdump_streamgen"]
ROUNDS = 9


def options(parser):
    parser.add_argument("--stream", help="stream file (default: generated, see --shape)")
    parser.add_argument("--shape", default="changes", help="depotdump_streamgen shape")
    parser.add_argument("--bytes", type=int, default=16 << 20, help="depotdump_streamgen count")


READ = json_line({"seconds": "ms", "page_faults": "page faults",
                  "system_seconds": "system ms"},
                 {"seconds": 1e3, "system_seconds": 1e3})


def sides(ctx):
    stream = ctx.args.stream or ctx.streamgen(ctx.args.shape, ctx.args.bytes)
    result = [Side("copy", [ctx.tree.program("bench/depotdump_fresh_decode"), "copy", stream],
                   read=READ)]
    for t in ctx.trees:
        for mode in ("decode", "chunks"):
            result.append(Side(t.label(mode), [t.program("bench/depotdump_fresh_decode"), mode,
                                               stream], read=READ))
    return result

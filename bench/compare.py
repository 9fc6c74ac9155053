#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Speed and memory of depotdump against its targets and references, in one run.

Generates the benchmark streams with depotdump_streamgen (the generator the
benchmarks use, so every side works on the same bytes), checks that Python
decodes them into the records depotdump does, and prints one table:

- decode throughput against CPython's marshal, the two ways Python programs
  read records (depotdump_bench BM_DecodeFstat);
- heap held by the decoded records per stream byte;
- decode time per byte of one wide record against the fstat stream;
- decode time per key of one record whose keys were built to collide under
  an unkeyed hash against the wide record's, with as many keys
  (BM_DecodeCollidingKeys);
- peak resident memory per stream byte of one record holding a List of
  single-byte nones (BM_DecodeNonesInDict);
- Run on a stand-in p4 against the same stand-in piped into cat, in wall
  time (BM_RunCapture) and in peak resident memory (depotdump_capture_rss,
  run as a process of its own so that its peak is Run's alone);
- the result line against decoding the same stream (BM_RenderFstat, in
  stream bytes per second);
- the whole depotdump process against a short Python program doing the same
  job, both on a stand-in p4, each writing to /dev/null, to a file and to a
  pipe read by cat.

    python3 bench/compare.py --build build/bench-rel            # 128 MiB stream
    python3 bench/compare.py --build build/bench-rel --quick    # 16 MiB stream

The build directory must be configured with -DCMAKE_BUILD_TYPE=Release
-DDEPOTDUMP_BENCH=ON and have depotdump, depotdump_bench, depotdump_streamgen
and depotdump_capture_rss built. All figures are medians of --repetitions
runs. MB is 10^6 bytes.
"""

import argparse
import gc
import json
import marshal
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import tracemalloc

# fstat_bytes and wide_keys are benchmark arguments registered in
# decode_bench.cpp and render_bench.cpp. The capture benchmark's stand-in
# writes a fixed 256 MiB (capture_bench.cpp); the peak-memory run uses a
# stream of the same size.
FULL = {"fstat_bytes": 128 << 20, "wide_keys": 1_000_000,
        "capture_bytes": 256 << 20, "process_bytes": 128 << 20}
QUICK = {"fstat_bytes": 16 << 20, "wide_keys": 100_000,
         "capture_bytes": 256 << 20, "process_bytes": 16 << 20}

# The command every stand-in p4 is given; it ignores its arguments.
P4_ARGS = ["fstat", "//depot/..."]

# What depotdump does, the way a Python program would write it: run p4 -G,
# read the records with a marshal.load loop from the pipe, print each pair
# and an empty line per record, then the result line with every record's
# keys sorted. The rendering covers the kinds these streams hold.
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


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/bench-rel",
                        help="CMake build directory with the benchmarks")
    parser.add_argument("--quick", action="store_true",
                        help="16 MiB fstat stream, 100,000 wide keys, "
                             "16 MiB whole-process stream")
    parser.add_argument("--repetitions", type=int, default=5,
                        help="runs per figure; the median is reported")
    return parser.parse_args()


def tool(build, name, subdir="bench"):
    path = os.path.join(build, subdir, name)
    if not os.access(path, os.X_OK):
        sys.exit(f"compare.py: {path} not found; build it with "
                 f"cmake --build {build} --target depotdump depotdump_bench "
                 f"depotdump_streamgen depotdump_capture_rss")
    return path


def generate(streamgen, shape, count, path):
    with open(path, "wb") as out:
        subprocess.run([streamgen, shape, str(count)], stdout=out, check=True)
    with open(path, "rb") as f:
        return f.read()


def make_stand_in(directory, stream_path):
    """A directory holding an executable p4 that writes the stream and exits,
    and the environment that finds it.

    PYTHONUNBUFFERED is left out: set, it makes the Python program write
    every print on its own instead of 8 KiB at a time, which is not the
    buffering its users get."""
    os.makedirs(directory)
    script = os.path.join(directory, "p4")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nexec /bin/cat '{stream_path}'\n")
    os.chmod(script, 0o755)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    return {**env, "PATH": directory}


# Where the whole-process runs write their standard output.
SINKS = ("/dev/null", "a file", "a pipe")


def wall_seconds(command, env, sink="/dev/null", scratch=None):
    """Wall seconds of `command` with its standard output on `sink`: the null
    device, the file `scratch` (truncated first) or a pipe drained by cat;
    for the pipe, until cat has read everything."""
    start = time.perf_counter()
    if sink == "/dev/null":
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL, check=True)
    elif sink == "a file":
        with open(scratch, "wb") as out:
            subprocess.run(command, env=env, stdout=out, check=True)
    else:
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL)
        try:
            subprocess.run(command, env=env, stdout=reader.stdin, check=True)
        finally:
            reader.stdin.close()
            reader.wait()
    return time.perf_counter() - start


def timed(action, repetitions):
    """Median seconds of `action`; what it returns is freed outside the clock."""
    seconds = []
    gc.disable()  # as timeit does: the clock sees decoding, not collection
    try:
        for _ in range(repetitions):
            start = time.perf_counter()
            result = action()
            seconds.append(time.perf_counter() - start)
            del result
    finally:
        gc.enable()
    return statistics.median(seconds)


def load_loop(path):
    """Records read one by one from a file object, as p4 clients read -G output."""
    records = []
    with open(path, "rb") as f:
        while True:
            try:
                records.append(marshal.load(f))
            except EOFError:
                return records


def wrapped_in_list(stream, count):
    return b"[" + struct.pack("<i", count) + stream


def python_heap_bytes(wrapped):
    """Bytes Python's allocators hold for the decoded records."""
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    records = marshal.loads(wrapped)
    held = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    del records
    return held


def run_bench(bench, pattern, names, repetitions, extra=()):
    """Median entries of the benchmarks matching `pattern`, by name up to its
    first argument ("BM_DecodeFstat", "BM_RunCapture/run")."""
    command = [bench, f"--benchmark_filter={pattern}", *extra,
               f"--benchmark_repetitions={repetitions}",
               # Repetitions of the benchmarks compared take turns, so that
               # load from other users of the machine falls on all alike.
               "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true",
               "--benchmark_format=json"]
    output = subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout
    medians = {}
    for entry in json.loads(output)["benchmarks"]:
        # One repetition reports its run alone, without aggregates.
        if entry.get("aggregate_name") == "median" or repetitions == 1:
            if "error_occurred" in entry:
                sys.exit(f"compare.py: {entry['name']}: {entry.get('error_message')}")
            medians[short_name(entry["run_name"])] = entry
    for name in names:
        if name not in medians:
            sys.exit(f"compare.py: depotdump_bench reported no {name}")
    return medians


def short_name(run_name):
    parts = run_name.split("/")
    if len(parts) > 1 and not parts[1].isdigit():
        return "/".join(parts[:2])
    return parts[0]


def median_entries(entries):
    """The median of every numeric field over entries of one benchmark."""
    return {key: statistics.median(e[key] for e in entries)
            for key, value in entries[0].items()
            if isinstance(value, (int, float)) and not isinstance(value, bool)}


def decode_benchmarks(bench, sizes, repetitions):
    n, keys = sizes["fstat_bytes"], sizes["wide_keys"]
    pattern = (f"^BM_DecodeFstat/{n}/|^BM_DecodeWideDict/{keys}/"
               f"|^BM_DecodeCollidingKeys/{keys}/|^BM_DecodeNonesInDict/"
               f"|^BM_RenderFstat/{n}$")
    return run_bench(bench, pattern, ("BM_DecodeFstat", "BM_DecodeWideDict",
                                      "BM_DecodeCollidingKeys", "BM_DecodeNonesInDict",
                                      "BM_RenderFstat"), repetitions)


def capture_benchmarks(bench, repetitions):
    return run_bench(bench, "^BM_RunCapture/", ("BM_RunCapture/run",
                                                "BM_RunCapture/capture",
                                                "BM_RunCapture/cat"),
                     repetitions,
                     # A pipe between two processes runs at very different
                     # speeds depending on where the scheduler puts them;
                     # several iterations per repetition even that out.
                     ["--benchmark_min_time=3"])


def peak_memory(capture_rss, env, repetitions):
    """Medians of depotdump_capture_rss's figures over fresh processes."""
    runs = []
    for _ in range(repetitions):
        output = subprocess.run([capture_rss] + P4_ARGS, env=env,
                                stdout=subprocess.PIPE, check=True).stdout
        runs.append(json.loads(output))
    return {key: statistics.median(run[key] for run in runs) for key in runs[0]}


def sorted_lines(command, env):
    output = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                            check=True).stdout
    return sorted(output.split(b"\n"))


def check_same_output(depotdump, python_dump, env):
    """The two programs print the same lines; pair order within a record may
    differ, so the lines are compared as a sorted multiset."""
    if sorted_lines([depotdump] + P4_ARGS, env) != sorted_lines(python_dump, env):
        sys.exit("compare.py: depotdump and the Python program print "
                 "different lines")


def whole_process(depotdump, python_dump, env, repetitions, scratch):
    """Median wall seconds of each program on each sink, {sink: (ours,
    python)}, runs alternating between the programs so that load from other
    users of the machine falls on both alike."""
    ours = {sink: [] for sink in SINKS}
    python = {sink: [] for sink in SINKS}
    for _ in range(repetitions):
        for sink in SINKS:
            ours[sink].append(wall_seconds([depotdump] + P4_ARGS, env, sink, scratch))
            python[sink].append(wall_seconds(python_dump, env, sink, scratch))
    if os.path.exists(scratch):
        os.remove(scratch)
    return {sink: (statistics.median(ours[sink]), statistics.median(python[sink]))
            for sink in SINKS}


def check_same_records(ours, records, stream_name):
    pairs = sum(len(r) for r in records)
    if int(ours["records"]) != len(records) or int(ours["pairs"]) != pairs:
        sys.exit(f"compare.py: {stream_name}: depotdump decoded "
                 f"{int(ours['records'])} records / {int(ours['pairs'])} pairs, "
                 f"Python {len(records)} / {pairs}")


def mb_per_s(stream_bytes, seconds):
    return stream_bytes / seconds / 1e6


def verdict(met):
    return "met" if met else "NOT met"


def main():
    args = parse_args()
    sizes = QUICK if args.quick else FULL
    streamgen = tool(args.build, "depotdump_streamgen")
    bench = tool(args.build, "depotdump_bench")
    capture_rss = tool(args.build, "depotdump_capture_rss")
    depotdump = tool(args.build, "depotdump", os.path.join("cli", "depotdump"))
    python_dump = [sys.executable, "-c", PYTHON_DUMP] + P4_ARGS
    reps = args.repetitions

    with tempfile.TemporaryDirectory(prefix="depotdump-compare-") as tmp:
        fstat_path = os.path.join(tmp, "fstat.bin")
        wide_path = os.path.join(tmp, "wide.bin")
        fstat = generate(streamgen, "fstat", sizes["fstat_bytes"], fstat_path)
        wide = generate(streamgen, "wide", sizes["wide_keys"], wide_path)

        print(f"fstat stream: {len(fstat):,} bytes; wide record: "
              f"{sizes['wide_keys']:,} keys, {len(wide):,} bytes; "
              f"medians of {reps} runs", flush=True)

        records = load_loop(fstat_path)
        wrapped = wrapped_in_list(fstat, len(records))
        py_heap = python_heap_bytes(wrapped) / len(fstat)

        # Rounds of one benchmark run and one run of each Python reader, so
        # that both sides of a ratio see the same load on the machine.
        rounds, loads_runs, loop_runs = [], [], []
        for _ in range(reps):
            rounds.append(decode_benchmarks(bench, sizes, 1))
            loads_runs.append(timed(lambda: marshal.loads(wrapped), 1))
            loop_runs.append(timed(lambda: load_loop(fstat_path), 1))
        ours = {name: median_entries([r[name] for r in rounds]) for name in rounds[0]}
        fstat_ours = ours["BM_DecodeFstat"]
        wide_ours = ours["BM_DecodeWideDict"]
        line_ours = ours["BM_RenderFstat"]
        colliding_ours = ours["BM_DecodeCollidingKeys"]
        nones_ours = ours["BM_DecodeNonesInDict"]
        loads_s = statistics.median(loads_runs)
        loop_s = statistics.median(loop_runs)

        check_same_records(fstat_ours, records, "fstat")
        check_same_records(wide_ours, load_loop(wide_path), "wide")
        del records
        del wrapped, fstat, wide
        os.remove(wide_path)

        print("capture ...", flush=True)
        capture = capture_benchmarks(bench, reps)
        capture_path = os.path.join(tmp, "capture.bin")
        capture_bytes = len(generate(streamgen, "fstat", sizes["capture_bytes"],
                                     capture_path))
        memory = peak_memory(capture_rss,
                             make_stand_in(os.path.join(tmp, "capture"), capture_path),
                             reps)
        if memory["records"] != capture["BM_RunCapture/run"]["records"]:
            sys.exit("compare.py: the capture benchmark and the peak-memory "
                     "run decoded different streams")
        os.remove(capture_path)

        print("whole process ...", flush=True)
        if sizes["process_bytes"] == sizes["fstat_bytes"]:
            process_path = fstat_path
        else:
            process_path = os.path.join(tmp, "process.bin")
            generate(streamgen, "fstat", sizes["process_bytes"], process_path)
        process_bytes = os.path.getsize(process_path)
        small_path = os.path.join(tmp, "small.bin")
        generate(streamgen, "fstat", 1 << 20, small_path)
        check_same_output(depotdump, python_dump,
                          make_stand_in(os.path.join(tmp, "small"), small_path))
        process = whole_process(
            depotdump, python_dump,
            make_stand_in(os.path.join(tmp, "process"), process_path), reps,
            os.path.join(tmp, "output.txt"))

    ours_mbs = fstat_ours["bytes_per_second"] / 1e6
    wide_mbs = wide_ours["bytes_per_second"] / 1e6
    # BM_RenderFstat's bytes_per_second counts text; this counter counts the
    # stream the records came from.
    line_mbs = line_ours["stream_bytes_per_second"] / 1e6
    fstat_bytes = int(fstat_ours["stream_bytes"])
    loads_mbs = mb_per_s(fstat_bytes, loads_s)
    loop_mbs = mb_per_s(fstat_bytes, loop_s)
    heap = fstat_ours["heap_bytes_per_stream_byte"]
    wide_heap = wide_ours["heap_bytes_per_stream_byte"]
    # Time per byte of the wide record relative to the fstat stream.
    wide_ratio = ours_mbs / wide_mbs
    colliding_ns = colliding_ours["time_per_pair"] * 1e9
    wide_ns = wide_ours["time_per_pair"] * 1e9
    nones_peak = nones_ours["peak_bytes_per_stream_byte"]
    run_ms = capture["BM_RunCapture/run"]["real_time"]
    launch_ms = capture["BM_RunCapture/capture"]["real_time"]
    cat_ms = capture["BM_RunCapture/cat"]["real_time"]
    # Records as resident memory: mallinfo2 also counts address space that
    # the allocator mapped and never touched.
    record_bytes = memory["rss_after_bytes"] - memory["rss_before_bytes"]
    rss_budget = capture_bytes + record_bytes
    rss_ratio = memory["max_rss_bytes"] / rss_budget
    mib = 1 << 20

    rows = [
        ("decode fstat vs marshal.loads of one list",
         f"{ours_mbs:,.0f} MB/s", f"{loads_mbs:,.0f} MB/s",
         ours_mbs / loads_mbs, ">= 10", ours_mbs / loads_mbs >= 10),
        ("decode fstat vs marshal.load loop on a file",
         f"{ours_mbs:,.0f} MB/s", f"{loop_mbs:,.1f} MB/s",
         ours_mbs / loop_mbs, ">= 50", ours_mbs / loop_mbs >= 50),
        ("heap bytes per stream byte, fstat",
         f"{heap:.2f}", f"python {py_heap:.2f}", heap, "<= 1.5", heap <= 1.5),
        (f"wide record time per byte vs fstat ({sizes['wide_keys']:,} keys)",
         f"{wide_mbs:,.0f} MB/s", f"{ours_mbs:,.0f} MB/s", wide_ratio,
         "<= 2", wide_ratio <= 2),
        (f"colliding keys time per key vs wide record ({sizes['wide_keys']:,} keys)",
         f"{colliding_ns:,.0f} ns", f"{wide_ns:,.0f} ns", colliding_ns / wide_ns,
         "<= 2", colliding_ns <= 2 * wide_ns),
        (f"peak bytes per stream byte, nones in a record "
         f"({nones_ours['stream_bytes'] / 1e6:.0f} MB)",
         f"{nones_peak:.1f}", "-", nones_peak, "<= 20", nones_peak <= 20),
        (f"Run wall time vs p4 | cat ({capture_bytes / mib:.0f} MiB)",
         f"{run_ms:,.0f} ms", f"{cat_ms:,.0f} ms", run_ms / cat_ms,
         "<= 1.25", run_ms / cat_ms <= 1.25),
        ("Run peak RSS vs captured + records",
         f"{memory['max_rss_bytes'] / mib:,.0f} MiB", f"{rss_budget / mib:,.0f} MiB",
         rss_ratio, "<= 1.2", rss_ratio <= 1.2),
        ("result line vs decode, stream bytes/s",
         f"{line_mbs:,.0f} MB/s", f"{ours_mbs:,.0f} MB/s", line_mbs / ours_mbs,
         ">= 1", line_mbs >= ours_mbs),
    ]
    rows += [(f"whole process to {sink}: python / depotdump ({process_bytes / mib:.0f} MiB)",
              f"{dump_s:,.2f} s", f"{python_dump_s:,.2f} s", python_dump_s / dump_s,
              "-", None)
             for sink, (dump_s, python_dump_s) in process.items()]
    header = ("what", "ours", "reference", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(3)]
    line = f"{{:<{widths[0]}}}  {{:>{widths[1]}}}  {{:>{widths[2]}}}  {{:>7}}  {{:<7}}  {{}}"
    print(line.format(*header))
    for what, mine, ref, ratio, target, met in rows:
        print(line.format(what, mine, ref, f"{ratio:.2f}", target,
                          "" if met is None else verdict(met)))
    print(f"wide record heap per stream byte: {wide_heap:.2f}")
    print(f"capture alone (launch into the buffers, no decode): {launch_ms:,.0f} ms; "
          f"records held after Run: {record_bytes / mib:,.0f} MiB resident, "
          f"{memory['record_heap_bytes'] / mib:,.0f} MiB by mallinfo2; "
          f"resident before Run: {memory['rss_before_bytes'] / mib:,.1f} MiB")
    if args.quick:
        print("(quick run: the targets are defined on the 128 MiB stream "
              "and 1,000,000 keys)")


if __name__ == "__main__":
    main()

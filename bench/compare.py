#!/usr/bin/env python3
"""Decode speed and memory of depotdump against CPython's marshal module.

Generates the benchmark streams with depotdump_streamgen (the generator the
benchmarks use, so both sides decode the same bytes), checks that Python
decodes them into the records depotdump does, times Python decoding them the
two ways Python programs do, runs depotdump_bench on the same streams, and
prints the figures side by side.

    python3 bench/compare.py --build build/bench-rel            # 128 MiB stream
    python3 bench/compare.py --build build/bench-rel --quick    # 16 MiB stream

The build directory must be configured with -DCMAKE_BUILD_TYPE=Release
-DDEPOTDUMP_BENCH=ON and have depotdump_bench and depotdump_streamgen built.
All figures are medians of --repetitions runs. MB is 10^6 bytes.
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

# Stream sizes registered as benchmark arguments in decode_bench.cpp.
FULL = {"fstat_bytes": 128 << 20, "wide_keys": 1_000_000}
QUICK = {"fstat_bytes": 16 << 20, "wide_keys": 100_000}


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/bench-rel",
                        help="CMake build directory with the benchmarks")
    parser.add_argument("--quick", action="store_true",
                        help="16 MiB fstat stream and 100,000 wide keys")
    parser.add_argument("--repetitions", type=int, default=5,
                        help="runs per figure; the median is reported")
    return parser.parse_args()


def tool(build, name):
    path = os.path.join(build, "bench", name)
    if not os.access(path, os.X_OK):
        sys.exit(f"compare.py: {path} not found; build it with "
                 f"cmake --build {build} --target depotdump_bench depotdump_streamgen")
    return path


def generate(streamgen, shape, count, path):
    with open(path, "wb") as out:
        subprocess.run([streamgen, shape, str(count)], stdout=out, check=True)
    with open(path, "rb") as f:
        return f.read()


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


def run_bench(bench, sizes, repetitions):
    pattern = (f"^BM_DecodeFstat/{sizes['fstat_bytes']}/"
               f"|^BM_DecodeWideDict/{sizes['wide_keys']}/")
    command = [bench, f"--benchmark_filter={pattern}",
               f"--benchmark_repetitions={repetitions}",
               "--benchmark_report_aggregates_only=true",
               "--benchmark_format=json"]
    output = subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout
    medians = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            if "error_occurred" in entry:
                sys.exit(f"compare.py: {entry['name']}: {entry.get('error_message')}")
            medians[entry["run_name"].split("/")[0]] = entry
    for name in ("BM_DecodeFstat", "BM_DecodeWideDict"):
        if name not in medians:
            sys.exit(f"compare.py: depotdump_bench reported no {name}")
    return medians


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
    reps = args.repetitions

    with tempfile.TemporaryDirectory(prefix="depotdump-compare-") as tmp:
        fstat_path = os.path.join(tmp, "fstat.bin")
        wide_path = os.path.join(tmp, "wide.bin")
        fstat = generate(streamgen, "fstat", sizes["fstat_bytes"], fstat_path)
        wide = generate(streamgen, "wide", sizes["wide_keys"], wide_path)

        print(f"fstat stream: {len(fstat):,} bytes; wide record: "
              f"{sizes['wide_keys']:,} keys, {len(wide):,} bytes; "
              f"medians of {reps} runs", flush=True)

        ours = run_bench(bench, sizes, reps)
        fstat_ours = ours["BM_DecodeFstat"]
        wide_ours = ours["BM_DecodeWideDict"]

        records = load_loop(fstat_path)
        check_same_records(fstat_ours, records, "fstat")
        check_same_records(wide_ours, load_loop(wide_path), "wide")
        wrapped = wrapped_in_list(fstat, len(records))
        del records

        loads_s = timed(lambda: marshal.loads(wrapped), reps)
        loop_s = timed(lambda: load_loop(fstat_path), reps)
        py_heap = python_heap_bytes(wrapped) / len(fstat)

    ours_mbs = fstat_ours["bytes_per_second"] / 1e6
    wide_mbs = wide_ours["bytes_per_second"] / 1e6
    loads_mbs = mb_per_s(len(fstat), loads_s)
    loop_mbs = mb_per_s(len(fstat), loop_s)
    heap = fstat_ours["heap_bytes_per_stream_byte"]
    wide_heap = wide_ours["heap_bytes_per_stream_byte"]
    # Time per byte of the wide record relative to the fstat stream.
    wide_ratio = ours_mbs / wide_mbs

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
    ]
    header = ("what", "ours", "reference", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(3)]
    line = f"{{:<{widths[0]}}}  {{:>{widths[1]}}}  {{:>{widths[2]}}}  {{:>7}}  {{:<6}}  {{}}"
    print(line.format(*header))
    for what, mine, ref, ratio, target, met in rows:
        print(line.format(what, mine, ref, f"{ratio:.2f}", target, verdict(met)))
    print(f"wide record heap per stream byte: {wide_heap:.2f}")
    if args.quick:
        print("(quick run: the targets are defined on the 128 MiB stream "
              "and 1,000,000 keys)")


if __name__ == "__main__":
    main()

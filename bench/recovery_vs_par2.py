#!/usr/bin/env python3
"""Recovery data for 100 MB in 200 data shards with 20 recovery shards: the
erasure code of ruvo's recovery parts, kernel by kernel, against Debian's
par2 making 10% redundancy with 200 blocks on one thread, both pinned to
processor 0 in the same run:

    bench/recovery_vs_par2.py [--bench build/bench/bench/recovery_bench] [--runs 3]

recovery_bench is built with -DRUVO_BENCH=ON. It codes an in-memory file
stripe by stripe and so measures the code alone; par2 reads its input
(page-cached by a first read) and writes its volumes to bench/out/, so its
time also holds file work. The par2 row is skipped with a note when par2
is missing (apt-get install par2).
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FILE_BYTES = 100_000_000


def make_input(path):
    if os.path.exists(path) and os.path.getsize(path) == FILE_BYTES:
        return
    with open(path, "wb") as f:
        left = FILE_BYTES
        while left > 0:
            n = min(left, 1 << 22)
            f.write(os.urandom(n))
            left -= n


def pinned(argv):
    return (["taskset", "-c", "0"] + argv) if shutil.which("taskset") else argv


def par2_seconds(path, runs):
    best = None
    for _ in range(runs):
        for old in glob.glob(path + "*.par2"):
            os.remove(old)
        start = time.perf_counter()
        subprocess.run(pinned(["par2", "create", "-q", "-q", "-r10", "-b200", "-t1", path]),
                       check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    for old in glob.glob(path + "*.par2"):
        os.remove(old)
    return best


def bench_seconds(bench, runs):
    """Fastest round of each benchmark, in seconds, by name."""
    out = subprocess.run(
        pinned([bench, "--benchmark_filter=CreateRecovery|RepairLostShards",
                f"--benchmark_repetitions={runs}", "--benchmark_format=json"]),
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        seconds = b["real_time"] * scale
        name = b["run_name"]
        times[name] = min(times.get(name, seconds), seconds)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default=os.path.join(ROOT, "build/bench/bench/recovery_bench"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(args.bench):
        sys.exit(f"{args.bench} is missing: configure with -DRUVO_BENCH=ON and build it")

    out = os.path.join(HERE, "out")
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "recovery_100MB.bin")
    make_input(path)
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass

    times = bench_seconds(args.bench, args.runs)
    par2 = par2_seconds(path, args.runs) if shutil.which("par2") else None

    mb = FILE_BYTES / 1e6
    print("| operation | kernel | s | MB/s of input | goal | met |")
    print("|---|---|---|---|---|---|")
    kernels = [n.split("/")[-1] for n in times if n.startswith("BM_CreateRecovery/")]
    for kernel in kernels:
        create = times[f"BM_CreateRecovery/200+20/{kernel}"]
        repair = times.get(f"BM_RepairLostShards/20_of_200/{kernel}")
        goal, met = {"avx2": (">= 400 MB/s", mb / create >= 400),
                     "portable": (">= 40 MB/s", mb / create >= 40)}.get(kernel, ("-", None))
        print(f"| create 200+20 | {kernel} | {create:.3f} | {mb / create:.0f} | {goal} | "
              f"{'-' if met is None else ('yes' if met else 'NO')} |")
        if repair is not None:
            ratio = repair / create
            print(f"| repair 20 of 200 | {kernel} | {repair:.3f} | {mb / repair:.0f} | "
                  f"<= 2x create ({ratio:.2f}x) | {'yes' if ratio <= 2 else 'NO'} |")
    if par2 is None:
        print("\npar2 is missing: no comparison (apt-get install par2).")
    else:
        print(f"| par2 create -r10 -b200 -t1 | - | {par2:.3f} | {mb / par2:.0f} | reference | - |")
        best = min(times[f"BM_CreateRecovery/200+20/{k}"] for k in kernels)
        ratio = par2 / best
        print(f"\nFastest kernel against par2: {ratio:.2f}x its speed (goal >= 5x): "
              f"{'yes' if ratio >= 5 else 'NO'}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Recovery data for 100 MB in 200 data shards with 20 recovery shards,
against Debian's par2 making 10% redundancy with 200 blocks on one thread,
all pinned to processor 0 in the same run:

    bench/recovery_vs_par2.py [--ruvo build/release/src/shell/ruvo]
                              [--bench build/bench/bench/recovery_bench] [--runs 5]

The first table is whole commands on files on disk (page-cached): `ruvo -sb
FILE 500000 -r 20` (the split into 200 parts and the 20 recovery parts)
beside `par2 create -r10 -b200 -t1 FILE`; `ruvo -c` of the parts left after
20 random data parts (10%) are deleted, and of the parts after one line
(the bytes up to an LF) is deleted in each of 20 random data parts, which
shifts the rest of each; and the peak memory of both, also for 999 parts
with 99 recovery parts. The second table, when recovery_bench
is built (-DRUVO_BENCH=ON), is the erasure code alone, kernel by kernel, on
an in-memory file. par2 rows are skipped with a note when par2 is missing
(apt-get install par2).
"""

import argparse
import filecmp
import glob
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402  (its timing of commands, with GNU time for the peak)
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


def timed(argv, cwd):
    """Seconds and peak resident memory (MiB) of one pinned run, measured as
    run_bench.py measures its commands."""
    seconds, peak = run_bench.timed(pinned(argv), cwd)
    return seconds, peak / 1024


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    return directory


def without_a_line(part_path, rng):
    """The part with one line of its body deleted, somewhere after its
    header line."""
    with open(part_path, "rb") as f:
        data = f.read()
    body = data.index(b"\r\n") + 2
    start = data.index(b"\n", rng.randrange(body, len(data) * 3 // 4)) + 1
    end = data.index(b"\n", start) + 1
    with open(part_path, "wb") as f:
        f.write(data[:start] + data[end:])


def ruvo_commands(ruvo, path, out, runs, parts, recovery, change="lost"):
    """Best create and repair times, and the peak memory of each, for the
    file split into `parts` parts with `recovery` recovery parts; a tenth of
    the data parts are lost before the repair, or have a line deleted
    (change "line")."""
    block = str(-(-FILE_BYTES // parts))
    work = os.path.join(out, "ruvo")
    create = repair = None
    create_peak = repair_peak = 0
    for _ in range(runs):
        fresh(work)
        os.symlink(path, os.path.join(work, "input.bin"))
        seconds, peak = timed([ruvo, "-sb", "input.bin", block, "-r", str(recovery)], work)
        create = seconds if create is None else min(create, seconds)
        create_peak = max(create_peak, peak)
        data = sorted(n for n in os.listdir(work) if n[len("input."):].isdigit())
        rng = random.Random(len(data))
        for name in rng.sample(data, len(data) // 10):
            if change == "line":
                without_a_line(os.path.join(work, name), rng)
            else:
                os.remove(os.path.join(work, name))
        found = sorted(os.path.join(work, n) for n in os.listdir(work) if n != "input.bin")
        joined = fresh(os.path.join(out, "joined"))
        seconds, peak = timed([ruvo, "-c"] + found, joined)
        repair = seconds if repair is None else min(repair, seconds)
        repair_peak = max(repair_peak, peak)
        if not filecmp.cmp(os.path.join(joined, "input.bin"), path, shallow=False):
            sys.exit("ruvo -c did not give the file back")
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(os.path.join(out, "joined"), ignore_errors=True)
    return create, repair, create_peak, repair_peak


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
    parser.add_argument("--ruvo", default=os.path.join(ROOT, "build/release/src/shell/ruvo"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.path.exists(args.ruvo):
        sys.exit(f"{args.ruvo} is missing: build the release preset")

    out = os.path.join(HERE, "out")
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "recovery_100MB.bin")
    make_input(path)
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass

    mb = FILE_BYTES / 1e6
    # par2 and ruvo take turns, so that a change of load on the machine
    # weighs on both alike; each row is the median of its rounds.
    have_par2 = shutil.which("par2") is not None
    par2s, creates, repairs, moveds = [], [], [], []
    create_peak = repair_peak = moved_peak = 0.0
    for _ in range(args.runs):
        if have_par2:
            par2s.append(par2_seconds(path, 1))
        c, r, cp, rp = ruvo_commands(args.ruvo, path, out, 1, 200, 20)
        creates.append(c)
        repairs.append(r)
        create_peak, repair_peak = max(create_peak, cp), max(repair_peak, rp)
        c, r, cp, rp = ruvo_commands(args.ruvo, path, out, 1, 200, 20, "line")
        creates.append(c)
        moveds.append(r)
        create_peak, moved_peak = max(create_peak, cp), max(moved_peak, rp)
    par2 = statistics.median(par2s) if par2s else None
    create = statistics.median(creates)
    repair = statistics.median(repairs)
    moved = statistics.median(moveds)
    _, _, many_create_peak, many_repair_peak = ruvo_commands(args.ruvo, path, out, 1, 999, 99)

    def met(ok):
        return "yes" if ok else "NO"

    print("| operation | ruvo s | peer | peer s | figure | goal | met | ruvo peak |")
    print("|---|---|---|---|---|---|---|---|")
    print(f"| ruvo -sb 500000 -r 20 (200 + 20 parts) | {create:.3f} | - | - | "
          f"{mb / create:.0f} MB/s of input | >= 600 MB/s | {met(mb / create >= 600)} | "
          f"{create_peak:.1f} MiB |")
    if par2 is not None:
        print(f"| the same | {create:.3f} | par2 create -r10 -b200 -t1 | {par2:.3f} | "
              f"{par2 / create:.2f}x its speed | >= 8x speed | {met(par2 / create >= 8)} | "
              f"{create_peak:.1f} MiB |")
    print(f"| ruvo -c, 20 of 200 data parts lost | {repair:.3f} | the create above | "
          f"{create:.3f} | {repair / create:.2f}x its time | <= 1.5x time | "
          f"{met(repair <= 1.5 * create)} | {repair_peak:.1f} MiB |")
    print(f"| ruvo -c, a line deleted in 20 of 200 data parts | {moved:.3f} | the create above | "
          f"{create:.3f} | {moved / create:.2f}x its time | <= 3x time | "
          f"{met(moved <= 3 * create)} | {moved_peak:.1f} MiB |")
    print(f"| 999 + 99 parts, create and repair | - | - | - | peak memory | < 32 MiB | "
          f"{met(max(many_create_peak, many_repair_peak) < 32)} | "
          f"{many_create_peak:.1f} / {many_repair_peak:.1f} MiB |")
    if par2 is None:
        print("\npar2 is missing: no comparison (apt-get install par2).")

    if not os.path.exists(args.bench):
        print(f"\n{args.bench} is missing: the code alone is measured with -DRUVO_BENCH=ON.")
        return
    times = bench_seconds(args.bench, args.runs)
    print("\n| the code alone | kernel | s | MB/s of input | goal | met |")
    print("|---|---|---|---|---|---|")
    # Each kernel once, in the order measured (every benchmark of a kernel
    # ends in its name).
    kernels = list(dict.fromkeys(n.split("/")[-1] for n in times
                                 if n.startswith("BM_CreateRecovery/")))
    for kernel in kernels:
        create = times[f"BM_CreateRecovery/200+20/{kernel}"]
        repair = times.get(f"BM_RepairLostShards/20_of_200/{kernel}")
        goal, ok = {"avx2": (">= 400 MB/s", mb / create >= 400),
                    "portable": (">= 40 MB/s", mb / create >= 40)}.get(kernel, ("-", None))
        print(f"| create 200+20 | {kernel} | {create:.3f} | {mb / create:.0f} | {goal} | "
              f"{'-' if ok is None else met(ok)} |")
        if repair is not None:
            ratio = repair / create
            print(f"| repair 20 of 200 | {kernel} | {repair:.3f} | {mb / repair:.0f} | "
                  f"<= 2x create ({ratio:.2f}x) | {met(ratio <= 2)} |")
    if par2 is not None:
        best = min(times[f"BM_CreateRecovery/200+20/{k}"] for k in kernels)
        print(f"\nFastest kernel against par2: {par2 / best:.2f}x its speed (goal >= 5x): "
              f"{met(par2 / best >= 5)}")


if __name__ == "__main__":
    main()

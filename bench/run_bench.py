#!/usr/bin/env python3
"""Throughput of ruvo against its peers, measured in one run on the same
inputs and printed as ratios, with ruvo's peak memory.

    bench/run_bench.py [--ruvo build/release/src/shell/ruvo] [--mib 256] [--runs 3]

Inputs are made once in bench/out/ (page-cached by a first read): 256 MiB of
random bytes and 256 MiB of short runs (lengths 1 to 12). Every output goes
to a fresh file on the same file system. Each command runs --runs times; the
fastest run counts, for ruvo and its peer alike.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def make_inputs(out, mib):
    size = mib * 1024 * 1024
    paths = {}
    random_path = os.path.join(out, "random.bin")
    if not os.path.exists(random_path) or os.path.getsize(random_path) != size:
        with open(random_path, "wb") as f:
            left = size
            while left > 0:
                n = min(left, 1 << 22)
                f.write(os.urandom(n))
                left -= n
    paths["random"] = random_path

    runs_path = os.path.join(out, "runs.bin")
    if not os.path.exists(runs_path) or os.path.getsize(runs_path) != size:
        rng = random.Random(1)
        # Built from a pool of pieces so that making it stays quick.
        pieces = [bytes([rng.randrange(256)]) * rng.randint(1, 12) for _ in range(65536)]
        with open(runs_path, "wb") as f:
            left = size
            while left > 0:
                chunk = b"".join(rng.choices(pieces, k=8192))[:left]
                f.write(chunk)
                left -= len(chunk)
    paths["runs"] = runs_path
    for p in paths.values():
        warm(p)
    return paths


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def timed(argv, cwd, stdout_path=None):
    """Runs a command; returns (seconds, peak resident KiB)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    if status != 0:
        sys.exit(f"command failed ({status}): {' '.join(argv)}")
    return elapsed, usage.ru_maxrss


def best(argv, cwd, runs, stdout_path=None, before=None):
    times, peak = [], 0
    for _ in range(runs):
        if before:
            before()
        t, rss = timed(argv, cwd, stdout_path)
        times.append(t)
        peak = max(peak, rss)
    return min(times), peak


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ruvo", default=os.path.join(ROOT, "build/release/src/shell/ruvo"))
    ap.add_argument("--mib", type=int, default=int(os.environ.get("RUVO_BENCH_MIB", "256")))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default=os.path.join(HERE, "out"))
    args = ap.parse_args()
    ruvo = os.path.abspath(args.ruvo)
    os.makedirs(args.out, exist_ok=True)
    inputs = make_inputs(args.out, args.mib)
    work = os.path.join(args.out, "work")

    def fresh():
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)

    rows = []
    for kind, path in inputs.items():
        stem = os.path.splitext(os.path.basename(path))[0]
        t_ruvo, rss = best([ruvo, "-e", path], work, args.runs, before=fresh)
        t_peer, _ = best(["base64", "-w", "76", path], work, args.runs,
                         stdout_path=os.path.join(work, "peer.b64"), before=fresh)
        rows.append((f"encode {kind}", "base64 -w 76", t_ruvo, t_peer, rss))
        # Keep an encoding for the decode rows.
        fresh()
        timed([ruvo, "-e", path], work)
        shutil.move(os.path.join(work, stem + ".RVO"), os.path.join(args.out, stem + ".RVO"))

    mib = args.mib
    print(f"{'operation':<20} {'peer':<16} {'ruvo MiB/s':>10} {'peer MiB/s':>10} "
          f"{'ratio':>6} {'ruvo peak':>10}")
    for name, peer, t_ruvo, t_peer, rss in rows:
        print(f"{name:<20} {peer:<16} {mib / t_ruvo:>10.0f} {mib / t_peer:>10.0f} "
              f"{t_peer / t_ruvo:>5.2f}x {rss / 1024:>8.1f} MiB")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

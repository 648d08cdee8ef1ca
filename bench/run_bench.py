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


def make_mailbox(out, mib, ruvo):
    """200 MiB of mail text (scaled with --mib) followed by the encoding of
    a file, making a mailbox of the benchmark's size."""
    size = mib * 1024 * 1024
    mail_size = size * 200 // 256
    path = os.path.join(out, "mailbox.txt")
    tail_path = os.path.join(out, "mail_tail.RVO")
    if os.path.exists(path) and os.path.exists(tail_path):
        return path
    rng = random.Random(2)
    words = ("the station sends its status at sunset so stations still listening "
             "start sorting messages as the satellite passes stand by").split()
    with open(path, "wb") as f:
        written = 0
        n = 0
        while written < mail_size:
            n += 1
            text = (f"From: station{n}@packet.example\r\nSubject: status {n}\r\n\r\n"
                    + " ".join(rng.choices(words, k=400)) + "\r\n\r\n").encode()
            text = text[:mail_size - written]
            f.write(text)
            written += len(text)
        # The encoding of a file fills the rest, about 56 MiB of text.
        payload = os.path.join(out, "mail_tail.bin")
        with open(payload, "wb") as p:
            p.write(os.urandom((size - mail_size) * 100 // 128))
        tmp = os.path.join(out, "tail_work")
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        timed([ruvo, "-e", payload], tmp)
        shutil.move(os.path.join(tmp, "mail_tail.RVO"), tail_path)
        shutil.rmtree(tmp)
        with open(tail_path, "rb") as tail:
            shutil.copyfileobj(tail, f)
    warm(path)
    warm(tail_path)
    return path


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


# Peak memory of a child counts what its parent held before exec as well, so
# commands are started from GNU time's small process where it is installed.
GNU_TIME = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None


def timed(argv, cwd, stdout_path=None):
    """Runs a command; returns (seconds, peak resident KiB)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    report = os.path.join(cwd, ".peak")
    if GNU_TIME:
        argv = [GNU_TIME, "-q", "-f", "%M", "-o", report] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    if status != 0:
        sys.exit(f"command failed ({status}): {' '.join(argv)}")
    peak = usage.ru_maxrss
    if GNU_TIME:
        with open(report) as f:
            peak = int(f.read().split()[-1])
        os.unlink(report)
    return elapsed, peak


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
    encoded = {}
    for kind, path in inputs.items():
        stem = os.path.splitext(os.path.basename(path))[0]
        t_ruvo, rss = best([ruvo, "-e", path], work, args.runs, before=fresh)
        t_peer, _ = best(["base64", "-w", "76", path], work, args.runs,
                         stdout_path=os.path.join(work, "peer.b64"), before=fresh)
        rows.append((f"encode {kind}", "base64 -w 76", t_ruvo, t_peer, rss, "throughput"))
        # Keep the encodings for the decode and split rows.
        shutil.move(os.path.join(work, "peer.b64"), os.path.join(args.out, stem + ".b64"))
        fresh()
        timed([ruvo, "-e", path], work)
        encoded[kind] = os.path.join(args.out, stem + ".RVO")
        shutil.move(os.path.join(work, stem + ".RVO"), encoded[kind])
        warm(encoded[kind])

    for kind, path in encoded.items():
        b64 = os.path.splitext(path)[0] + ".b64"
        warm(b64)
        t_ruvo, rss = best([ruvo, "-d", path], work, args.runs, before=fresh)
        t_peer, _ = best(["base64", "-d", b64], work, args.runs,
                         stdout_path=os.path.join(work, "peer.bin"), before=fresh)
        rows.append((f"decode {kind}", "base64 -d", t_ruvo, t_peer, rss, "throughput"))

    # A mailbox: 200 MiB of mail text, then an encoded file, 256 MiB in all.
    mailbox = make_mailbox(args.out, args.mib, ruvo)
    bare = os.path.join(args.out, "mail_tail.RVO")
    t_box, rss = best([ruvo, "-d", mailbox], work, args.runs, before=fresh)
    t_bare, _ = best([ruvo, "-d", bare], work, args.runs, before=fresh)
    # Here the figure is a ratio of times: the mail before the text should
    # cost next to nothing.
    rows.append(("decode in mailbox", "same, no mail", t_box, t_bare, rss, "time"))

    for kind in ("random",):
        path = encoded[kind]
        block = str(1024 * 1024)
        t_peer, _ = best(["split", "-b", "1M", path, "peer."], work, args.runs, before=fresh)
        for option in ("-sb", "-s"):
            t_ruvo, rss = best([ruvo, option, path, block], work, args.runs, before=fresh)
            rows.append((f"split {option} {kind}", "split -b 1M", t_ruvo, t_peer, rss, "throughput"))

    print(f"{'operation':<20} {'peer':<16} {'ruvo s':>8} {'peer s':>8} {'figure':>22} "
          f"{'ruvo peak':>10}")
    for name, peer, t_ruvo, t_peer, rss, kind in rows:
        if kind == "throughput":
            figure = f"{t_peer / t_ruvo:.2f}x peer's speed"
        else:
            figure = f"{t_ruvo / t_peer:.2f}x peer's time"
        print(f"{name:<20} {peer:<16} {t_ruvo:>8.3f} {t_peer:>8.3f} {figure:>22} "
              f"{rss / 1024:>6.1f} MiB")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Throughput of ruvo against its peers, measured in one run on the same
inputs and printed as ratios against the goals, with ruvo's peak memory.

    bench/run_bench.py [--ruvo build/release/src/shell/ruvo] [--mib 256] [--runs 3]
                       [--big] [--markdown bench/RESULTS.md]

Inputs are made once in bench/out/ (page-cached by a first read): 256 MiB of
random bytes and 256 MiB of short runs (lengths 1 to 12), a mailbox of the
same size whose last 56 MiB are an encoded file, and 300 parts of the
random input's encoding shuffled into 10 mailboxes. Every output goes to a
fresh file on the same file system. Each command runs --runs times; the
fastest run counts, for ruvo and its peer alike.

Combine is run from the menu only: the combine row drives it through
combine_bench, a small program built beside ruvo with -DRUVO_BENCH=ON. The
uuencode rows need sharutils; rows whose tools are missing are skipped with
a note. --big adds the 4.5 GiB rows, which need about 16 GiB of disk in
bench/out/ and are removed afterwards.
"""

import argparse
import os
import platform
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1024 * 1024


def make_random(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 22)
            f.write(os.urandom(n))
            left -= n


def make_runs(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    rng = random.Random(1)
    # Built from a pool of pieces so that making it stays quick.
    pieces = [bytes([rng.randrange(256)]) * rng.randint(1, 12) for _ in range(65536)]
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = b"".join(rng.choices(pieces, k=8192))[:left]
            f.write(chunk)
            left -= len(chunk)


def mail_text(rng, n):
    words = ("the station sends its status at sunset so stations still listening "
             "start sorting messages as the satellite passes stand by").split()
    return (f"From: station{n}@packet.example\r\nSubject: status {n}\r\n\r\n"
            + " ".join(rng.choices(words, k=400)) + "\r\n\r\n").encode()


def make_mailbox(out, mib, ruvo):
    """200 MiB of mail text (scaled with --mib) followed by the encoding of
    a file that fills the mailbox to the benchmark's size. Made again when
    missing or of another size."""
    size = mib * MIB
    mail_size = size * 200 // 256
    path = os.path.join(out, "mailbox.txt")
    tail_path = os.path.join(out, "mail_tail.RVO")
    if (os.path.exists(path) and os.path.exists(tail_path)
            and abs(os.path.getsize(path) - size) < size // 100):
        return path, tail_path
    rng = random.Random(2)
    # The encoding takes about 1.34 bytes of text a byte.
    payload = os.path.join(out, "mail_tail.bin")
    with open(payload, "wb") as p:
        p.write(os.urandom(int((size - mail_size) / 1.342)))
    tmp = os.path.join(out, "tail_work")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    timed([ruvo, "-e", payload], tmp)
    shutil.move(os.path.join(tmp, "mail_tail.RVO"), tail_path)
    shutil.rmtree(tmp)
    os.unlink(payload)
    with open(path, "wb") as f:
        written = 0
        n = 0
        while written < mail_size:
            n += 1
            text = mail_text(rng, n)[:mail_size - written]
            f.write(text)
            written += len(text)
        with open(tail_path, "rb") as tail:
            shutil.copyfileobj(tail, f)
    return path, tail_path


def make_part_boxes(out, encoded, ruvo):
    """The encoding split into 300 parts in line mode, and the parts in a
    shuffled order in 10 mailboxes, each part after a mail header."""
    parts_dir = os.path.join(out, "parts")
    boxes_dir = os.path.join(out, "boxes")
    stem = os.path.splitext(os.path.basename(encoded))[0]
    names = [f"{stem}.{i:03d}" for i in range(1, 301)]
    stamp = os.path.join(out, "boxes.made")
    if (os.path.exists(stamp) and open(stamp).read() == str(os.path.getsize(encoded))
            and all(os.path.exists(os.path.join(parts_dir, n)) for n in names)):
        return parts_dir, boxes_dir, names
    for d in (parts_dir, boxes_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    block = (os.path.getsize(encoded) + 299) // 300
    timed([ruvo, "-s", encoded, str(block)], parts_dir)
    made = sorted(os.listdir(parts_dir))
    if made != names:
        sys.exit(f"split gave {len(made)} parts, not 300")
    rng = random.Random(3)
    shuffled = names[:]
    rng.shuffle(shuffled)
    for b in range(10):
        with open(os.path.join(boxes_dir, f"mbox{b:02d}.txt"), "wb") as f:
            for name in shuffled[b * 30:(b + 1) * 30]:
                f.write(f"From: station@packet.example\r\nSubject: {name}\r\n\r\n".encode())
                with open(os.path.join(parts_dir, name), "rb") as part:
                    shutil.copyfileobj(part, f)
                f.write(b"\r\n")
    with open(stamp, "w") as f:
        f.write(str(os.path.getsize(encoded)))
    return parts_dir, boxes_dir, names


def warm(*paths):
    for path in paths:
        if os.path.isdir(path):
            warm(*[os.path.join(path, n) for n in os.listdir(path)])
            continue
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


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.join(args.out, "work")
        self.rows = []
        self.notes = []

    def fresh(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)

    def best(self, argv, runs=None, stdout_name=None):
        times, peak = [], 0
        for _ in range(runs or self.args.runs):
            self.fresh()
            stdout_path = os.path.join(self.work, stdout_name) if stdout_name else None
            t, rss = timed(argv, self.work, stdout_path)
            times.append(t)
            peak = max(peak, rss)
        return min(times), peak

    def row(self, name, peer, t_ruvo, t_peer, rss, kind, goal, size=None):
        """kind "speed": the figure is the peer's time over ruvo's, at least
        goal; "time": ruvo's time over the peer's, at most goal; "ref": no
        goal."""
        self.rows.append(dict(name=name, peer=peer, t_ruvo=t_ruvo, t_peer=t_peer, rss=rss,
                              kind=kind, goal=goal, size=size))

    def have(self, tool, note):
        if shutil.which(tool):
            return True
        self.notes.append(f"{note}: skipped, {tool} is not installed")
        return False


def figure(r):
    if r["kind"] == "time":
        value = r["t_ruvo"] / r["t_peer"]
        text = f"{value:.2f}x its time"
        goal = f"<= {r['goal']}x time"
        met = value <= r["goal"]
    else:
        value = r["t_peer"] / r["t_ruvo"]
        text = f"{value:.2f}x its speed"
        goal = f">= {r['goal']}x speed" if r["kind"] == "speed" else "reference"
        met = value >= r["goal"] if r["kind"] == "speed" else None
    if r["kind"] == "big":
        goal = ">= 0.9x speed, < 16 MiB"
        met = value >= r["goal"] and r["rss"] < 16 * 1024
    return text, goal, met


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} processors, {model}, Linux {platform.release()}"


def print_table(bench, out=sys.stdout, markdown=False):
    head = ("operation", "peer", "ruvo s", "peer s", "figure", "goal", "met", "ruvo peak")
    lines = []
    for r in bench.rows:
        text, goal, met = figure(r)
        lines.append((r["name"], r["peer"], f"{r['t_ruvo']:.3f}", f"{r['t_peer']:.3f}", text,
                      goal, "-" if met is None else ("yes" if met else "NO"),
                      f"{r['rss'] / 1024:.1f} MiB"))
    if markdown:
        print("| " + " | ".join(head) + " |", file=out)
        print("|" + "|".join("---" for _ in head) + "|", file=out)
        for line in lines:
            print("| " + " | ".join(line) + " |", file=out)
        for note in bench.notes:
            print(f"\n{note}.", file=out)
        return
    widths = [max(len(h), *(len(l[i]) for l in lines)) for i, h in enumerate(head)]
    for line in [head] + lines:
        print("  ".join(c.ljust(w) if i < 2 else c.rjust(w)
                        for i, (c, w) in enumerate(zip(line, widths))), file=out)
    for note in bench.notes:
        print(note, file=out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ruvo", default=os.path.join(ROOT, "build/release/src/shell/ruvo"))
    ap.add_argument("--combine-bench", default=None,
                    help="the combine driver; by default bench/combine_bench of ruvo's build")
    ap.add_argument("--mib", type=int, default=int(os.environ.get("RUVO_BENCH_MIB", "256")))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default=os.path.join(HERE, "out"))
    ap.add_argument("--big", action="store_true", help="add the 4.5 GiB rows")
    ap.add_argument("--markdown", help="also write the table as Markdown to this file")
    args = ap.parse_args()
    ruvo = os.path.abspath(args.ruvo)
    combine_bench = os.path.abspath(args.combine_bench or os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(ruvo))), "bench", "combine_bench"))
    os.makedirs(args.out, exist_ok=True)
    bench = Bench(args)
    size = args.mib * MIB

    inputs = {"random": os.path.join(args.out, "random.bin"),
              "runs": os.path.join(args.out, "runs.bin")}
    make_random(inputs["random"], size)
    make_runs(inputs["runs"], size)
    warm(*inputs.values())

    # Encoding: against base64 and against a plain copy of ruvo's own text.
    encoded = {}
    speed = {}
    for kind, path in inputs.items():
        stem = os.path.splitext(os.path.basename(path))[0]
        t_ruvo, rss = bench.best([ruvo, "-e", path])
        encoded[kind] = os.path.join(args.out, stem + ".RVO")
        shutil.move(os.path.join(bench.work, stem + ".RVO"), encoded[kind])
        speed[f"encode {kind}"] = size / t_ruvo
        t_peer, _ = bench.best(["base64", "-w", "76", path], stdout_name="peer.b64")
        shutil.move(os.path.join(bench.work, "peer.b64"), os.path.join(args.out, stem + ".b64"))
        bench.row(f"encode {kind}", "base64 -w 76", t_ruvo, t_peer, rss, "speed", 3)
        warm(encoded[kind])
        t_cat, _ = bench.best(["cat", encoded[kind]], stdout_name="copy")
        bench.row(f"encode {kind}", "cat of the .RVO", t_ruvo, t_cat, rss, "time", 1.3)

    # Decoding: against base64 -d and against a plain copy of the bytes.
    for kind, path in encoded.items():
        b64 = os.path.splitext(path)[0] + ".b64"
        warm(b64, path)
        t_ruvo, rss = bench.best([ruvo, "-d", path])
        speed[f"decode {kind}"] = size / t_ruvo
        t_peer, _ = bench.best(["base64", "-d", b64], stdout_name="peer.bin")
        bench.row(f"decode {kind}", "base64 -d", t_ruvo, t_peer, rss, "speed", 8)
        t_cat, _ = bench.best(["cat", inputs[kind]], stdout_name="copy")
        bench.row(f"decode {kind}", "cat of the bytes", t_ruvo, t_cat, rss, "time", 1.5)
    for path in encoded.values():
        os.unlink(os.path.splitext(path)[0] + ".b64")

    # A mailbox: 200 MiB of mail text, then an encoded file, 256 MiB in all.
    mailbox, bare = make_mailbox(args.out, args.mib, ruvo)
    warm(mailbox, bare)
    t_box, rss = bench.best([ruvo, "-d", mailbox])
    t_bare, _ = bench.best([ruvo, "-d", bare])
    bench.row("decode in mailbox", "same, no mail", t_box, t_bare, rss, "time", 1.1)

    # Split into parts of a megabyte.
    path = encoded["random"]
    t_peer, _ = bench.best(["split", "-b", "1M", path, "peer."])
    for option in ("-sb", "-s"):
        t_ruvo, rss = bench.best([ruvo, option, path, str(MIB)])
        bench.row(f"split {option} random", "split -b 1M", t_ruvo, t_peer, rss, "speed", 0.9)

    # Combine: 300 parts shuffled into 10 mailboxes, against a copy of the
    # parts in order.
    if os.path.exists(combine_bench):
        parts_dir, boxes_dir, names = make_part_boxes(args.out, path, ruvo)
        warm(parts_dir, boxes_dir)
        t_ruvo, rss = bench.best([combine_bench, boxes_dir])
        t_peer, _ = bench.best(["cat"] + [os.path.join(parts_dir, n) for n in names],
                               stdout_name="joined")
        bench.row("combine 300 parts", "cat of the parts", t_ruvo, t_peer, rss, "speed", 0.6)
    else:
        bench.notes.append(f"combine: skipped, {combine_bench} is not built "
                           "(configure with -DRUVO_BENCH=ON)")

    # For reference: uuencode and uudecode on the same inputs.
    if bench.have("uuencode", "uuencode and uudecode"):
        path = inputs["random"]
        t_ruvo, rss = bench.best([ruvo, "-e", path])
        t_peer, _ = bench.best(["uuencode", path, "random.bin"], stdout_name="peer.uu")
        uu = os.path.join(args.out, "random.uu")
        shutil.move(os.path.join(bench.work, "peer.uu"), uu)
        bench.row("encode random", "uuencode", t_ruvo, t_peer, rss, "ref", 0)
        warm(uu, encoded["random"])
        t_ruvo, rss = bench.best([ruvo, "-d", encoded["random"]])
        t_peer, _ = bench.best(["uudecode", "-o", "peer.bin", uu])
        bench.row("decode random", "uudecode", t_ruvo, t_peer, rss, "ref", 0)
        os.unlink(uu)

    # 4.5 GiB: the throughput of the 256 MiB rows, in the same memory.
    if args.big:
        big_size = 4608 * MIB
        free = shutil.disk_usage(args.out).free
        if free < 4 * big_size:
            bench.notes.append(f"4.5 GiB rows: skipped, {free // MIB} MiB free in {args.out}")
        else:
            big = os.path.join(args.out, "big_random.bin")
            big_encoded = os.path.join(args.out, "big_random.RVO")
            try:
                make_random(big, big_size)
                warm(big)
                runs = min(args.runs, 2)
                t_ruvo, rss = bench.best([ruvo, "-e", big], runs=runs)
                shutil.move(os.path.join(bench.work, "big_random.RVO"), big_encoded)
                # The peer's time: 4.5 GiB at the rate of the 256 MiB row.
                bench.row("encode random 4.5 GiB", "256 MiB rate", t_ruvo,
                          big_size / speed["encode random"], rss, "big", 0.9)
                # Outputs this large outrun the kernel's dirty-page limit, so
                # that the disk shows in every writer's time: a plain copy
                # of the same text shows how much.
                os.unlink(big)
                warm(big_encoded)
                t_cat, _ = bench.best(["cat", big_encoded], runs=runs, stdout_name="copy")
                bench.row("encode random 4.5 GiB", "cat of the .RVO", t_ruvo, t_cat, rss, "time",
                          1.3)
                t_ruvo, rss = bench.best([ruvo, "-d", big_encoded], runs=runs)
                bench.row("decode random 4.5 GiB", "256 MiB rate", t_ruvo,
                          big_size / speed["decode random"], rss, "big", 0.9)
            finally:
                for p in (big, big_encoded):
                    if os.path.exists(p):
                        os.unlink(p)

    shutil.rmtree(bench.work, ignore_errors=True)
    print(f"machine: {machine()}")
    print_table(bench)
    if args.markdown:
        with open(args.markdown, "w") as f:
            print_table(bench, f, markdown=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Throughput of ruvo against its peers, measured in one run on the same
inputs and printed as ratios against the goals, with ruvo's peak memory.

    bench/run_bench.py [--ruvo build/release/src/shell/ruvo] [--mib 256] [--runs 5]
                       [--cpus 0,1] [--big] [--markdown FILE]

Inputs are made once in bench/out/: 256 MiB of random bytes and 256 MiB
of short runs (lengths 1 to 12); the random input's encoding with its line
ends changed to LF alone and with its data lines wrapped again at 72
columns; a mailbox of the same size whose last 56 MiB are an encoded file;
300 parts of the random input's encoding shuffled into 10 mailboxes; and an
mbox of 200 MiB of 7bit messages, each an encoded text, beside the same
texts alone and the same messages sent quoted-printable (bench/mail_rows.py).

Every input is brought into the page cache the same way before the
commands that read it run: the first time, its pages are put to disk,
dropped from the cache and read back, so that the cache holds every input
alike, in the pieces read-ahead makes (how a file was written otherwise
shows in how fast it is read from the cache: a file written a few
kilobytes at a time is read markedly slower, whoever reads it); every
time, it is read through once more just before the comparison. Every
output goes to a fresh file on the same file system.

The commands a row compares (ruvo and its peers) run interleaved, A B A B
..., --runs rounds of them, and each one's median counts: a machine that
slows down for a moment then slows all of them alike, where the best of a
block of runs of one command would favour whichever ran in a quiet moment.
Every output of ruvo is compared with what it should be.

--cpus runs every command, ruvo and its peers alike, under taskset on those
processors (--cpus 0,1 for two). ruvo sees the processors it may run on:
on two, one helper encodes and decodes beside the program's own thread.

The uuencode rows need sharutils; rows whose tools are missing are skipped
with a note. --big adds the 4.5 GiB rows, against cat at 4.5 GiB in the
same run; they need about 17 GiB of disk in bench/out/, and their files are
removed afterwards.
"""

import argparse
import filecmp
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time

import mail_rows

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1024 * 1024
# Peak resident memory every ruvo operation stays under, whatever the size.
PEAK_LIMIT_KIB = 16 * 1024


class BlockWriter:
    """Writes a file in blocks of a megabyte whatever the pieces given."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.pending = []
        self.size = 0

    def write(self, data):
        self.pending.append(data)
        self.size += len(data)
        if self.size >= MIB:
            self.flush()

    def flush(self):
        if self.pending:
            self.f.write(b"".join(self.pending))
        self.pending = []
        self.size = 0

    def close(self):
        self.flush()
        self.f.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def make_random(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, MIB)
            f.write(os.urandom(n))
            left -= n


def make_runs(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    rng = random.Random(1)
    # Built from a pool of pieces so that making it stays quick.
    pieces = [bytes([rng.randrange(256)]) * rng.randint(1, 12) for _ in range(65536)]
    with BlockWriter(path) as f:
        left = size
        while left > 0:
            chunk = b"".join(rng.choices(pieces, k=8192))[:left]
            f.write(chunk)
            left -= len(chunk)


def fresh_copy_needed(path, source):
    return not (os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(source))


def make_altered(encoded, out):
    """The encoding with LF line ends, and with its data lines wrapped again
    at 72 columns (CR LF kept): the header line and the trailer as they
    were."""
    lf = os.path.join(out, "random_lf.RVO")
    wrapped = os.path.join(out, "random_72.RVO")
    if not fresh_copy_needed(lf, encoded) and not fresh_copy_needed(wrapped, encoded):
        return lf, wrapped
    with open(encoded, "rb") as f:
        text = f.read()
    lf_text = text.replace(b"\r\n", b"\n")
    with BlockWriter(lf) as f:
        for at in range(0, len(lf_text), MIB):
            f.write(lf_text[at:at + MIB])
    del lf_text
    lines = text.split(b"\r\n")
    end = max(i for i, line in enumerate(lines) if line.startswith(b"endruvo"))
    data = b"".join(lines[1:end])
    with BlockWriter(wrapped) as f:
        f.write(lines[0] + b"\r\n")
        for at in range(0, len(data), 72):
            f.write(data[at:at + 72] + b"\r\n")
        f.write(b"\r\n".join(lines[end:]))
    del text, lines, data
    return lf, wrapped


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
    stamp = os.path.join(out, "mailbox.made")
    if (os.path.exists(stamp) and os.path.exists(path) and os.path.exists(tail_path)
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
    subprocess.run([ruvo, "-e", payload], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
    shutil.move(os.path.join(tmp, "mail_tail.RVO"), tail_path)
    shutil.rmtree(tmp)
    os.unlink(payload)
    with BlockWriter(path) as f:
        written = 0
        n = 0
        # The mail ends with a line end: a letter s cut off just before
        # the marker would hide it.
        while written < mail_size - 2:
            n += 1
            text = mail_text(rng, n)[:mail_size - 2 - written]
            f.write(text)
            written += len(text)
        f.write(b"\r\n")
        with open(tail_path, "rb") as tail:
            f.write(tail.read())
    with open(stamp, "w") as f:
        f.write("1")
    return path, tail_path


def make_part_boxes(out, encoded, ruvo):
    """The encoding split into 300 parts in line mode, and the parts in a
    shuffled order in 10 mailboxes, each part after a mail header."""
    parts_dir = os.path.join(out, "parts")
    boxes_dir = os.path.join(out, "boxes")
    stem = os.path.splitext(os.path.basename(encoded))[0]
    names = [f"{stem}.{i:03d}" for i in range(1, 301)]
    stamp = os.path.join(out, "boxes.made")
    boxes = [os.path.join(boxes_dir, f"mbox{b:02d}.txt") for b in range(10)]
    if (os.path.exists(stamp) and open(stamp).read() == f"{os.path.getsize(encoded)} 2"
            and all(os.path.exists(os.path.join(parts_dir, n)) for n in names)):
        return parts_dir, boxes, names
    for d in (parts_dir, boxes_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    block = (os.path.getsize(encoded) + 299) // 300
    subprocess.run([ruvo, "-s", encoded, str(block)], cwd=parts_dir, check=True,
                   stdout=subprocess.DEVNULL)
    made = sorted(os.listdir(parts_dir))
    if made != names:
        sys.exit(f"split gave {len(made)} parts, not 300")
    rng = random.Random(3)
    shuffled = names[:]
    rng.shuffle(shuffled)
    for b, box in enumerate(boxes):
        with BlockWriter(box) as f:
            for name in shuffled[b * 30:(b + 1) * 30]:
                f.write(f"From: station@packet.example\r\nSubject: {name}\r\n\r\n".encode())
                with open(os.path.join(parts_dir, name), "rb") as part:
                    f.write(part.read())
                f.write(b"\r\n")
    with open(stamp, "w") as f:
        f.write(f"{os.path.getsize(encoded)} 2")
    return parts_dir, boxes, names


SETTLED = set()


def warm(*paths):
    """Puts the files in the page cache. The first time a file is warmed
    its pages are put to disk and dropped, then read again: the kernel then
    holds it in the large pieces its read-ahead makes, as any file read
    from disk once, whatever writes made it."""
    for path in paths:
        if os.path.isdir(path):
            warm(*[os.path.join(path, n) for n in os.listdir(path)])
            continue
        if path not in SETTLED:
            SETTLED.add(path)
            fd = os.open(path, os.O_RDONLY)
            try:
                os.fsync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
        with open(path, "rb") as f:
            while f.read(1 << 22):
                pass


# Peak memory of a child counts what its parent held before exec as well, so
# commands are started from GNU time's small process where it is installed.
GNU_TIME = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None


class Failed(Exception):
    def __init__(self, reason, peak):
        super().__init__(reason)
        self.peak = peak


def timed(argv, cwd, stdout_path=None, cpus=None):
    """Runs a command; returns (seconds, peak resident KiB). Raises Failed
    when it exits with another status than 0."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    report = os.path.join(cwd, ".peak")
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    if GNU_TIME:
        argv = [GNU_TIME, "-q", "-f", "%M", "-o", report] + argv
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    peak = usage.ru_maxrss
    if GNU_TIME and os.path.exists(report):
        with open(report) as f:
            words = f.read().split()
        if words and words[-1].isdigit():
            peak = int(words[-1])
        os.unlink(report)
    if status != 0:
        raise Failed(f"exit status {os.waitstatus_to_exitcode(status)}", peak)
    return elapsed, peak


class Command:
    """A command to time: its arguments, the file its standard output goes
    to in the work directory (or none), and the check of its outputs."""

    def __init__(self, argv, stdout_name=None, check=None):
        self.argv = argv
        self.stdout_name = stdout_name
        self.check = check


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.join(args.out, "work")
        self.rows = []
        self.notes = []

    def fresh(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)

    def compare(self, *commands, runs=None):
        """Runs the commands interleaved, one of each in turn, for the given
        number of rounds (--runs unless said), and gives for each (median
        seconds, highest peak, None), or (None, peak, reason) when it failed
        or its outputs were wrong. A command's check(work) is called after
        its last run, while its outputs are there; it returns what is wrong
        with them, or None. A command that fails runs no more."""
        results = [[[], 0, None] for _ in commands]
        rounds = runs or self.args.runs
        for round_ in range(rounds):
            for command, result in zip(commands, results):
                if result[2]:
                    continue
                self.fresh()
                stdout_path = (os.path.join(self.work, command.stdout_name)
                               if command.stdout_name else None)
                try:
                    t, rss = timed(command.argv, self.work, stdout_path, self.args.cpus)
                except Failed as failure:
                    result[1] = max(result[1], failure.peak)
                    result[2] = str(failure)
                    continue
                result[0].append(t)
                result[1] = max(result[1], rss)
                if round_ == rounds - 1 and command.check:
                    result[2] = command.check(self.work)
        return [(None if error else statistics.median(times), peak, error)
                for times, peak, error in results]

    def row(self, name, peer, ruvo, t_peer, kind, goal, base=None):
        """ruvo is what best() gave. kind "speed": the figure is the peer's
        time over ruvo's, at least goal; "time": ruvo's time over the
        peer's, at most goal; "scaled": ruvo's time over the peer's, at most
        goal times the figure of the row base; "ref": no goal."""
        t_ruvo, rss, error = ruvo
        row = dict(name=name, peer=peer, t_ruvo=t_ruvo, t_peer=t_peer, rss=rss, error=error,
                   kind=kind, goal=goal, base=base)
        self.rows.append(row)
        return row


def same_as(expected, name):
    def check(work):
        got = os.path.join(work, name)
        if not os.path.exists(got):
            return f"no {name}"
        if not filecmp.cmp(got, expected, shallow=False):
            return f"{name} differs"
        return None
    return check


def keep_output(name, to):
    """A check that keeps the output of the last run as to."""
    def check(work):
        made = os.path.join(work, name)
        if not os.path.exists(made):
            return f"no {name}"
        shutil.move(made, to)
        return None
    return check


def figure(r):
    """(figure text, goal text, met: True, False or None, value)."""
    if r["error"]:
        return f"failed: {r['error']}", goal_text(r), False, None
    if r["t_peer"] is None:
        return "failed: the peer", goal_text(r), False, None
    if r["kind"] in ("time", "scaled"):
        value = r["t_ruvo"] / r["t_peer"]
        text = f"{value:.2f}x its time"
    else:
        value = r["t_peer"] / r["t_ruvo"]
        text = f"{value:.2f}x its speed"
    if r["kind"] == "time":
        met = value <= r["goal"]
    elif r["kind"] == "speed":
        met = value >= r["goal"]
    elif r["kind"] == "scaled":
        base = figure(r["base"])[3]
        met = None if base is None else value <= r["goal"] * base
    else:
        met = None
    return text, goal_text(r), met, value


def goal_text(r):
    if r["kind"] == "time":
        return f"<= {r['goal']}x time"
    if r["kind"] == "speed":
        return f">= {r['goal']}x speed"
    if r["kind"] == "scaled":
        base = r["base"]
        if base["error"] or base["t_peer"] is None:
            return f"<= {r['goal']}x the 256 MiB figure"
        value = base["t_ruvo"] / base["t_peer"]
        return f"<= {r['goal'] * value:.2f}x time ({r['goal']} x {value:.2f})"
    return "reference"


def machine(cpus):
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    text = f"{os.cpu_count()} processors, {model}, Linux {platform.release()}"
    if cpus:
        text += f"; every command under taskset -c {cpus} ({len(parse_cpus(cpus))} processors)"
    return text


def parse_cpus(cpus):
    chosen = set()
    for part in cpus.split(","):
        if "-" in part:
            lo, hi = part.split("-")
            chosen.update(range(int(lo), int(hi) + 1))
        else:
            chosen.add(int(part))
    return chosen


def print_table(bench, out=sys.stdout, markdown=False):
    head = ("operation", "peer", "ruvo s", "peer s", "figure", "goal", "met", "ruvo peak",
            "< 16 MiB")
    lines = []
    for r in bench.rows:
        text, goal, met, _ = figure(r)
        lines.append((r["name"], r["peer"], "-" if r["t_ruvo"] is None else f"{r['t_ruvo']:.3f}",
                      "-" if r["t_peer"] is None else f"{r['t_peer']:.3f}", text, goal,
                      "-" if met is None else ("yes" if met else "NO"),
                      f"{r['rss'] / 1024:.1f} MiB", "yes" if r["rss"] < PEAK_LIMIT_KIB else "NO"))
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
    ap.add_argument("--mib", type=int, default=int(os.environ.get("RUVO_BENCH_MIB", "256")))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--out", default=os.path.join(HERE, "out"))
    ap.add_argument("--cpus", help="run every command under taskset -c CPUS, e.g. 0,1")
    ap.add_argument("--big", action="store_true", help="add the 4.5 GiB rows")
    ap.add_argument("--markdown", help="also write the table as Markdown to this file")
    args = ap.parse_args()
    ruvo = os.path.abspath(args.ruvo)
    if args.cpus and not shutil.which("taskset"):
        sys.exit("--cpus needs taskset (util-linux)")
    os.makedirs(args.out, exist_ok=True)
    bench = Bench(args)
    size = args.mib * MIB
    if not GNU_TIME:
        bench.notes.append("peak memory: as the kernel counts it for the child, which includes "
                           "what Python held when it started the command; install GNU time "
                           "(/usr/bin/time) for the command's own")

    inputs = {"random": os.path.join(args.out, "random.bin"),
              "runs": os.path.join(args.out, "runs.bin")}
    make_random(inputs["random"], size)
    make_runs(inputs["runs"], size)
    warm(*inputs.values())

    two = bool(args.cpus) and len(parse_cpus(args.cpus)) < 3
    # The goals of a row on this machine: two processors have their own for
    # the decode against cat and the encode of runs.
    goal_decode_cat = 1.5 if two else 1.2
    goal_encode_cat = {"random": 1.2, "runs": 2.5 if two else 1.3}

    # Encoding: against base64 and against a plain copy of ruvo's own text.
    # The first encode makes the text the copy reads.
    encoded = {}
    rows = {}
    for kind, path in inputs.items():
        stem = os.path.splitext(os.path.basename(path))[0]
        encoded[kind] = os.path.join(args.out, stem + ".RVO")
        made = bench.compare(Command([ruvo, "-e", path],
                                     check=keep_output(stem + ".RVO", encoded[kind])), runs=1)[0]
        if made[0] is None:
            sys.exit(f"encode {kind}: {made[2]}; nothing else can be measured")
        warm(path, encoded[kind])
        ruvo_run, b64, cat = bench.compare(
            Command([ruvo, "-e", path], check=same_as(encoded[kind], stem + ".RVO")),
            Command(["base64", "-w", "76", path], stdout_name="peer.b64",
                    check=keep_output("peer.b64", os.path.join(args.out, stem + ".b64"))),
            Command(["cat", encoded[kind]], stdout_name="copy"))
        bench.row(f"encode {kind}", "base64 -w 76", ruvo_run, b64[0], "speed", 3)
        rows[f"encode {kind}"] = bench.row(f"encode {kind}", "cat of the .RVO", ruvo_run, cat[0],
                                           "time", goal_encode_cat[kind])

    # Decoding: against base64 -d and against a plain copy of the bytes.
    for kind, path in encoded.items():
        b64 = os.path.splitext(path)[0] + ".b64"
        warm(b64, path, inputs[kind])
        ruvo_run, peer, cat = bench.compare(
            Command([ruvo, "-d", path],
                    check=same_as(inputs[kind], os.path.basename(inputs[kind]))),
            Command(["base64", "-d", b64], stdout_name="peer.bin"),
            Command(["cat", inputs[kind]], stdout_name="copy"))
        bench.row(f"decode {kind}", "base64 -d", ruvo_run, peer[0], "speed", 8)
        rows[f"decode {kind}"] = bench.row(f"decode {kind}", "cat of the bytes", ruvo_run, cat[0],
                                           "time", goal_decode_cat)
    for path in encoded.values():
        os.unlink(os.path.splitext(path)[0] + ".b64")

    # Text as mail systems leave it: LF line ends, lines wrapped at 72,
    # each against the well-formed text in the same rounds.
    lf, wrapped = make_altered(encoded["random"], args.out)
    for name, path in (("decode LF-only text", lf), ("decode text wrapped at 72", wrapped)):
        warm(path, encoded["random"])
        altered, well_formed = bench.compare(
            Command([ruvo, "-d", path], check=same_as(inputs["random"], "random.bin")),
            Command([ruvo, "-d", encoded["random"]]))
        rows[name] = bench.row(name, "well-formed text", altered, well_formed[0], "time", 1.1)

    # A mailbox: 200 MiB of mail text, then an encoded file, 256 MiB in all.
    mailbox, bare = make_mailbox(args.out, args.mib, ruvo)
    warm(mailbox, bare)
    box_run, bare_run = bench.compare(Command([ruvo, "-d", mailbox]), Command([ruvo, "-d", bare]))
    rows["mailbox"] = bench.row("decode in mailbox", "same, no mail", box_run, bare_run[0], "time",
                                1.1)

    # Mail read as MIME: an mbox of 7bit messages, and the same in
    # quoted-printable.
    mail_rows.add_rows(bench, args.out, args.mib, ruvo, warm, Command)

    # Split into parts of a megabyte.
    path = encoded["random"]
    warm(path)
    sb, s_, peer = bench.compare(Command([ruvo, "-sb", path, str(MIB)]),
                                 Command([ruvo, "-s", path, str(MIB)]),
                                 Command(["split", "-b", "1M", path, "peer."]))
    bench.row("split -sb random", "split -b 1M", sb, peer[0], "speed", 0.9)
    bench.row("split -s random", "split -b 1M", s_, peer[0], "speed", 0.9)

    # Combine: 300 parts shuffled into 10 mailboxes, against a copy of the
    # parts in order.
    parts_dir, boxes, names = make_part_boxes(args.out, path, ruvo)
    warm(parts_dir, *boxes)
    ruvo_run, peer = bench.compare(
        Command([ruvo, "-cy"] + boxes, check=same_as(path, os.path.basename(path))),
        Command(["cat"] + [os.path.join(parts_dir, n) for n in names], stdout_name="joined"))
    bench.row("combine 300 parts", "cat of the parts", ruvo_run, peer[0], "speed", 0.8)

    # For reference: uuencode and uudecode on the same inputs.
    if shutil.which("uuencode") and shutil.which("uudecode"):
        path = inputs["random"]
        uu = os.path.join(args.out, "random.uu")
        warm(path)
        ruvo_run, peer = bench.compare(
            Command([ruvo, "-e", path]),
            Command(["uuencode", path, "random.bin"], stdout_name="peer.uu",
                    check=keep_output("peer.uu", uu)))
        bench.row("encode random", "uuencode", ruvo_run, peer[0], "ref", 0)
        warm(uu, encoded["random"])
        ruvo_run, peer = bench.compare(Command([ruvo, "-d", encoded["random"]]),
                                       Command(["uudecode", "-o", "peer.bin", uu]))
        bench.row("decode random", "uudecode", ruvo_run, peer[0], "ref", 0)
        os.unlink(uu)
    else:
        bench.notes.append("uuencode and uudecode: skipped, sharutils is not installed")

    # 4.5 GiB: ruvo against cat at that size, in the same ratio as at 256 MiB.
    if args.big:
        big_rows(bench, args, ruvo, encoded, rows)

    if two:
        bench.notes.append(f"under taskset -c {args.cpus}: on two processors ruvo's one helper "
                           "works beside its own thread, and the peers have the same processors")
    bench.notes.append(f"medians of {args.runs} interleaved rounds; every input put to disk, "
                       "dropped from the page cache and read back before its first use, and "
                       "read through again before each comparison")
    shutil.rmtree(bench.work, ignore_errors=True)
    goals = goal_rows(bench, rows, two)
    print(f"machine: {machine(args.cpus)}")
    print_table(bench)
    print()
    print_goals(goals)
    if args.markdown:
        with open(args.markdown, "w") as f:
            print(f"machine: {machine(args.cpus)}\n", file=f)
            print_table(bench, f, markdown=True)
            print(file=f)
            print_goals(goals, f, markdown=True)


def big_rows(bench, args, ruvo, encoded, rows):
    """The 4.5 GiB rows, against cat at that size in the same rounds."""
    big_size = 4608 * MIB
    free = shutil.disk_usage(args.out).free
    if free < 4 * big_size:
        bench.notes.append(f"4.5 GiB rows: skipped, {free // MIB} MiB free in {args.out}")
        return
    big = os.path.join(args.out, "big_random.bin")
    big_encoded = os.path.join(args.out, "big_random.RVO")
    runs = min(args.runs, 3)
    try:
        make_random(big, big_size)
        warm(big)
        bench.compare(Command([ruvo, "-e", big], check=keep_output("big_random.RVO", big_encoded)),
                      runs=1)
        warm(big, big_encoded)
        ruvo_run, cat = bench.compare(Command([ruvo, "-e", big]),
                                      Command(["cat", big_encoded], stdout_name="copy"), runs=runs)
        bench.row("encode random 4.5 GiB", "cat of the .RVO", ruvo_run, cat[0], "scaled", 1.1,
                  rows["encode random"])
        # Whether the disk shows in every writer's time at this size: a copy
        # of the same text by dd, and cat's rate at 256 MiB.
        t_dd = bench.compare(Command(["dd", f"if={big_encoded}", "of=copy", "bs=1M"]), runs=1)[0]
        small_rate = os.path.getsize(encoded["random"]) / rows["encode random"]["t_peer"]
        if cat[0] and t_dd[0]:
            bench.notes.append(
                f"4.5 GiB: cat of the text {cat[0]:.2f} s "
                f"({os.path.getsize(big_encoded) / cat[0] / 1e9:.2f} GB/s), dd bs=1M "
                f"{t_dd[0]:.2f} s, against {small_rate / 1e9:.2f} GB/s for cat at {args.mib} MiB")
        warm(big, big_encoded)
        ruvo_run, cat = bench.compare(Command([ruvo, "-d", big_encoded]),
                                      Command(["cat", big], stdout_name="copy"), runs=runs)
        bench.row("decode random 4.5 GiB", "cat of the bytes", ruvo_run, cat[0], "scaled", 1.1,
                  rows["decode random"])
    finally:
        for p in (big, big_encoded):
            if os.path.exists(p):
                os.unlink(p)


def goal_rows(bench, rows, two):
    """The table of goals: each line's figures from the rows above, the
    goal, and whether every figure meets it."""
    def of(*names):
        found = [figure(rows[n]) for n in names]
        text = " / ".join(f[0].split("x")[0] + "x" if f[3] is not None else "failed"
                          for f in found)
        return text, all(f[2] for f in found)

    def speed_of(*names):
        found = []
        for n in names:
            r = next(r for r in bench.rows if r["name"] == n and r["peer"] == "base64 -d")
            found.append(figure(r))
        text = " / ".join(f"{f[3]:.2f}x" if f[3] is not None else "failed" for f in found)
        return text, all(f[2] for f in found)

    goals = []
    if two:
        goals.append(("decode random / runs against cat writing the same bytes, two processors",
                      *of("decode random", "decode runs"), "at most 1.5x"))
    else:
        goals.append(("decode random / runs against cat writing the same bytes, all processors",
                      *of("decode random", "decode runs"), "at most 1.2x"))
    goals.append(("decode random / runs against base64 -d",
                  *speed_of("decode random", "decode runs"), "at least 8x"))
    if two:
        goals.append(("encode runs on two processors against cat", *of("encode runs"),
                      "at most 2.5x"))
    else:
        goals.append(("encode random / runs against cat writing ruvo's output",
                      *of("encode random", "encode runs"), "at most 1.2x / 1.3x"))
    goals.append(("decode after 200 MiB of plain mail text, against the text alone",
                  *of("mailbox"), "at most 1.1x"))
    goals.append(("LF-only and 72-column text against well-formed",
                  *of("decode LF-only text", "decode text wrapped at 72"), "at most 1.1x"))
    peak = max(r["rss"] for r in bench.rows)
    goals.append(("peak memory, every row", f"{peak / 1024:.1f} MiB", peak < PEAK_LIMIT_KIB,
                  "under 16 MiB"))
    return goals


def print_goals(goals, out=sys.stdout, markdown=False):
    head = ("goal", "figure", "wanted", "met")
    lines = [(name, text, wanted, "yes" if met else "NO") for name, text, met, wanted in goals]
    if markdown:
        print("| " + " | ".join(head) + " |", file=out)
        print("|" + "|".join("---" for _ in head) + "|", file=out)
        for line in lines:
            print("| " + " | ".join(line) + " |", file=out)
        return
    widths = [max(len(h), *(len(l[i]) for l in lines)) for i, h in enumerate(head)]
    for line in [head] + lines:
        print("  ".join(c.ljust(w) for c, w in zip(line, widths)), file=out)


if __name__ == "__main__":
    main()

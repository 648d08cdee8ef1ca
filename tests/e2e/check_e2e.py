#!/usr/bin/env python3
"""-t on a mailbox through the real program, without a terminal.

    check_e2e.py RUVO

A mailbox holds a good text, a damaged one, a complete set of parts, a set
that lacks a part, and a set that lacks one and has a recovery part: -t
gives one right line for each, exits 1, and leaves the directory exactly
as it was; the same mailbox from standard input gives the same lines.
"""

import os
import random
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(ruvo, args, cwd, stdin=None):
    return subprocess.run([ruvo, *args], cwd=cwd, input=stdin, capture_output=True, timeout=60)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    found = {}
    for top, dirs, names in os.walk(root):
        for name in names + dirs:
            path = os.path.join(top, name)
            found[os.path.relpath(path, root)] = read(path) if os.path.isfile(path) else None
    return found


def main():
    ruvo = os.path.abspath(sys.argv[1])
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as work:
        made = os.path.join(work, "made")
        os.mkdir(made)

        def make(*args):
            result = run(ruvo, list(args), made)
            if result.returncode != 0:
                fail(f"{args}: {result.stdout!r} {result.stderr!r}")

        for name, size in [("GOOD.BIN", 5000), ("DAMAGED.BIN", 3000), ("WHOLE.BIN", 20000),
                           ("CUT.BIN", 20000), ("ORBIT.BIN", 40000)]:
            with open(os.path.join(made, name), "wb") as f:
                f.write(bytes(rng.randrange(256) for _ in range(size)))
            make("-e", name)
        make("-s", "WHOLE.RVO", "10000")
        make("-s", "CUT.RVO", "10000")
        make("-s", "ORBIT.RVO", "8000", "-r", "2")

        damaged = bytearray(read(os.path.join(made, "DAMAGED.RVO")))
        at = damaged.index(b"\n", 300) + 5
        damaged[at] = ord("A") if damaged[at] != ord("A") else ord("B")
        messages = [read(os.path.join(made, "GOOD.RVO")), bytes(damaged)]
        messages += [read(os.path.join(made, f"WHOLE.00{k}")) for k in (1, 2, 3)]
        messages += [read(os.path.join(made, f"CUT.00{k}")) for k in (2, 3)]
        messages += [read(os.path.join(made, f"ORBIT.00{k}")) for k in (1, 2, 4, 5, 6, 7)]
        messages += [read(os.path.join(made, f"ORBIT.R0{k}")) for k in (1, 2)]
        rng.shuffle(messages[2:])
        box = b"".join(b"From someone\nSubject: part\n\n" + m + b"\n" for m in messages)

        here = os.path.join(work, "here")
        os.mkdir(here)
        with open(os.path.join(here, "mbox"), "wb") as f:
            f.write(box)
        before = snapshot(here)
        result = run(ruvo, ["-t", "mbox"], here)
        lines = sorted(result.stdout.decode().splitlines())
        expected = sorted([
            "GOOD.BIN      5000 bytes   ok",
            "DAMAGED.BIN   3000 bytes   bad checksum",
            "WHOLE.RVO     set of 3     complete",
            "CUT.RVO       set of 3     missing 1; needs 1 more part",
            "ORBIT.RVO     set of 7+2   missing 3; rebuildable from 2 recovery parts",
        ])
        if lines != expected:
            fail(f"-t gave {result.stdout!r}")
        if result.returncode != 1 or result.stderr:
            fail(f"-t ended with {result.returncode}, {result.stderr!r}")
        if snapshot(here) != before:
            fail("-t changed the directory")
        piped = run(ruvo, ["-t", "-"], here, stdin=box)
        if piped.stdout != result.stdout or piped.returncode != 1 or snapshot(here) != before:
            fail(f"-t - gave {piped.stdout!r}, {piped.returncode}")
        refused = run(ruvo, ["-t", "mbox", "-p", "out"], here)
        if refused.returncode != 2 or snapshot(here) != before:
            fail(f"-t with -p ended with {refused.returncode}")
    print("PASS")


if __name__ == "__main__":
    main()

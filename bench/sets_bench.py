#!/usr/bin/env python3
"""How combine's time and memory grow with the number of sets it finds:
files of one-part sets that each claim 999 parts, 20,000 and 50,000 of
them, each joined by `ruvo -c` in turn (A B A B ...), medians of the runs.
What combine keeps must grow with the parts found, not with what headers
claim: the goal is at most 3x the time for 2.5x the sets, and a peak under
64 MiB.

    bench/sets_bench.py [--ruvo build/release/src/shell/ruvo] [--runs 7] [--cpu N]

--cpu pins every run to one processor (taskset), which keeps the figures
steady on a busy machine.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def part(number, count, name, body):
    crc = zlib.crc32(body)
    signed = crc - (1 << 32) if crc >= 1 << 31 else crc
    return (b"_begin_of_part_ %d of %d of file %s\r\n" % (number, count, name) + body +
            b"_end_of_part_ %d of %d of file %s 2 %d 380593088\r\n" % (number, count, name, signed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ruvo", default=os.path.join(ROOT, "build/release/src/shell/ruvo"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--cpu", type=int)
    args = parser.parse_args()
    ruvo = os.path.abspath(args.ruvo)
    with tempfile.TemporaryDirectory(prefix="ruvo-sets-") as work:
        inputs = {}
        for sets in (20000, 50000):
            path = os.path.join(work, f"sets{sets}.txt")
            with open(path, "wb") as f:
                f.write(b"".join(part(1, 999, b"S%05d.RVO" % i, b"x") for i in range(sets)))
            inputs[sets] = path
        times = {20000: [], 50000: []}
        peaks = {}
        for _ in range(args.runs):
            for sets, path in inputs.items():
                command = [ruvo, "-c", path]
                if args.cpu is not None and shutil.which("taskset"):
                    command = ["taskset", "-c", str(args.cpu)] + command
                # Each under a process of its own, so that the peak is the
                # program's alone; the time is taken there, around the run.
                probe = [sys.executable, "-c",
                         "import resource,subprocess,sys,time;t=time.monotonic();"
                         "subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,"
                         "stderr=subprocess.DEVNULL);t=time.monotonic()-t;"
                         "print(t,resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + command
                out = subprocess.run(probe, cwd=work, capture_output=True, text=True).stdout
                seconds, peak = out.split()
                times[sets].append(float(seconds))
                peaks[sets] = max(peaks.get(sets, 0), int(peak))
        small, large = (statistics.median(times[s]) for s in (20000, 50000))
        print(f"20000 sets: {small:.3f} s, peak {peaks[20000] / 1024:.1f} MiB")
        print(f"50000 sets: {large:.3f} s, peak {peaks[50000] / 1024:.1f} MiB")
        ratio = large / small
        met = ratio <= 3 and peaks[50000] <= 64 * 1024
        print(f"time ratio {ratio:.2f}x (goal at most 3x), peak under 64 MiB: "
              f"{'met' if met else 'not met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

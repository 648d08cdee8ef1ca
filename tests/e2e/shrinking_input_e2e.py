#!/usr/bin/env python3
"""Inputs cut short while the real program reads them.

Each operation (-e, -s, -sb, -s ... -r, -d, -c) is started on a large
input; once it has begun to read (its descriptor's position has moved) the
program is stopped, the input is cut to nothing and the program goes on.
The pages it had been shown of the input are gone, so its readers fault,
on whatever thread they run: every run must end as a read failure, with
status 1, never killed by a signal, and an output that failed is kept
beside the file it would have replaced. Each operation runs on one
processor (taskset -c 0) and on all of them, where encode and split read
on helper threads.

    shrinking_input_e2e.py RUVO
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
INPUT_BYTES = 96 * MIB

checks = 0
failures = 0


def check(name, ok, detail=""):
    global checks, failures
    checks += 1
    if not ok:
        failures += 1
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + detail))


def position(pid, path):
    """The offset of the process's descriptor open on path, or None."""
    fd_dir = f"/proc/{pid}/fd"
    try:
        for fd in os.listdir(fd_dir):
            try:
                if os.readlink(os.path.join(fd_dir, fd)) != path:
                    continue
                with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    for line in info:
                        if line.startswith("pos:"):
                            return int(line.split()[1])
            except OSError:
                continue
    except OSError:
        pass
    return None


def run_cut_short(args, victim, cwd):
    """Runs args; cuts victim to nothing once the program has read part of
    it (and not all), while the program is stopped. Returns (status,
    stdout, stderr, whether the cut was made mid-read)."""
    victim = os.path.realpath(victim)
    size = os.path.getsize(victim)
    proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    cut = False
    deadline = time.monotonic() + 60
    while proc.poll() is None and time.monotonic() < deadline:
        os.kill(proc.pid, signal.SIGSTOP)
        at = position(proc.pid, victim)
        if at is not None and 0 < at < size:
            os.truncate(victim, 0)
            cut = True
        os.kill(proc.pid, signal.SIGCONT)
        if cut:
            break
        time.sleep(0.0005)
    out, err = proc.communicate(timeout=120)
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), cut


def main():
    ruvo = os.path.realpath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="ruvo-shrink-")
    try:
        ref = os.path.join(work, "ref")
        os.mkdir(ref)
        # Random bytes, then their encoded text and their parts in one box,
        # as inputs for decode and combine.
        original = os.path.join(ref, "BIG.BIN")
        with open(original, "wb") as f:
            f.write(os.urandom(INPUT_BYTES))
        subprocess.run([ruvo, "-e", original], cwd=ref, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([ruvo, "-sb", original, str(16 * MIB)], cwd=ref, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(ref, "BOX.TXT"), "wb") as box:
            for number in range(1, 7):
                with open(os.path.join(ref, f"BIG.{number:03d}"), "rb") as part:
                    shutil.copyfileobj(part, box)
        # The text behind as much plain mail, which helpers search ahead of
        # the program's thread.
        with open(os.path.join(ref, "MAIL.TXT"), "wb") as mail:
            line = b"Plain words as mail has them, and stars at the start.\r\n"
            mail.write(line * (INPUT_BYTES // len(line)))
            with open(os.path.join(ref, "BIG.RVO"), "rb") as text:
                shutil.copyfileobj(text, mail)

        # name, input, arguments after the program, output kept, read error
        cases = [
            ("-e", "BIG.BIN", ["-e", "BIG.BIN"], "BIG.RVO", "Disk error while reading BIG.BIN"),
            ("-s", "BIG.BIN", ["-s", "BIG.BIN", str(16 * MIB)], None,
             "Disk error while reading BIG.BIN"),
            ("-sb", "BIG.BIN", ["-sb", "BIG.BIN", str(16 * MIB)], None,
             "Disk error while reading BIG.BIN"),
            ("-sb -r", "BIG.BIN", ["-sb", "BIG.BIN", str(16 * MIB), "-r", "2"], None,
             "Disk error while reading BIG.BIN"),
            ("-d", "BIG.RVO", ["-d", "BIG.RVO"], "BIG.BIN", None),
            ("-d behind mail", "MAIL.TXT", ["-d", "MAIL.TXT"], "BIG.BIN", None),
            ("-c", "BOX.TXT", ["-c", "BOX.TXT"], "BIG.BIN", None),
        ]
        one_processor = ["taskset", "-c", "0"] if shutil.which("taskset") else None
        if one_processor is None:
            print("note: no taskset here; all processors only")
        for cpus in [c for c in (one_processor, []) if c is not None]:
            where = "one processor" if cpus else "all processors"
            for name, source, args, output, read_error in cases:
                run_dir = os.path.join(work, "run")
                shutil.rmtree(run_dir, ignore_errors=True)
                os.mkdir(run_dir)
                victim = os.path.join(run_dir, source)
                shutil.copyfile(os.path.join(ref, source), victim)
                if output:
                    with open(os.path.join(run_dir, output), "w") as f:
                        f.write("the good file")
                status, out, err, cut = run_cut_short(cpus + [ruvo] + args, victim, run_dir)
                what = f"{name} on {where}"
                if not cut:
                    check(what + ": input cut short while it was read", False,
                          f"the run ended first ({status}): {out!r}")
                    continue
                check(what + ": ends with status 1", status == 1,
                      f"status {status} ({'signal %d' % -status if status < 0 else 'exit'}), "
                      f"out {out!r}, err {err!r}")
                if read_error:
                    check(what + ": a read error", read_error in out, repr(out))
                if output:
                    with open(os.path.join(run_dir, output)) as f:
                        kept = f.read() == "the good file"
                    check(what + ": the existing " + output + " is kept", kept)
                if name == "-e":
                    line = "Kept the existing BIG.RVO; this output is BIG.RVO.1"
                    check(what + ": the output beside it", line in out and
                          os.path.exists(os.path.join(run_dir, "BIG.RVO.1")), repr(out))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{checks - failures}/{checks} checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

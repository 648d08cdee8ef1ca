#!/usr/bin/env python3
"""SIGINT, SIGTERM and SIGHUP in the middle of a long encode on an 80x25
terminal inside tmux.

    signals_e2e.py RUVO

For each signal: the signal is sent as soon as the temporary output holds
data, long before the encode of half a gigabyte can end (an earlier file
under the output's name, which a finished encode would replace, shows that
it did not). The temporary is an unnamed file that the program holds open
where the file system has them, a hidden one (.NAME.ruvo-PID-N) elsewhere.
Then the terminal must be the user's again (the earlier output back, the
alternate screen left, the cursor showing, the shell answering), the
program must have ended as the signal ends a program, the directory must
hold nothing new (no temporary of any name), the input must be untouched
and an earlier file under the output's name must be whole. Exits 77
(skipped) without tmux.
"""

import hashlib
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_e2e import Failure, Terminal, expect, expect_user_screen_back, start  # noqa: E402

SKIP = 77
EARLIER = b"the encoding of an earlier day\r\n"


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def temporaries(workdir):
    return [n for n in os.listdir(workdir) if ".ruvo-" in n]


def outputs_being_written(pid, workdir):
    """Paths to the program's temporary outputs: the unnamed files of
    workdir that it holds open (which /proc shows as "DIR/#INODE (deleted)"),
    then the named temporaries."""
    found = []
    here = os.path.realpath(workdir)
    fd_dir = f"/proc/{pid}/fd"
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        fds = []
    for fd in fds:
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.endswith(" (deleted)") and os.path.dirname(target) == here:
            found.append(os.path.join(fd_dir, fd))
    return found + [os.path.join(workdir, name) for name in temporaries(workdir)]


def wait_for_pid(workdir, timeout=20):
    path = os.path.join(workdir, "ruvo.pid")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        except OSError:
            pass
        time.sleep(0.005)
    raise Failure("the program did not start")


def wait_mid_write(pid, workdir, timeout=60):
    """Waits until the program's temporary output holds data; the
    temporary's name. (Stopping the program there instead would hand the
    terminal back to the shell, whose job control then keeps the program
    from restoring it.)"""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for path in outputs_being_written(pid, workdir):
            try:
                if os.path.getsize(path) > 0:
                    return path
            except OSError:
                pass
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            raise Failure("the encode ended before it could be interrupted")
        time.sleep(0.001)
    raise Failure("no temporary output appeared")


def ended(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie of the shell's, not yet reaped, has ended too.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1].startswith("Z")
    except OSError:
        return True


def process_state(pid):
    """What a process that does not end is doing, for the failure's text."""
    lines = []
    try:
        for task in sorted(os.listdir(f"/proc/{pid}/task")):
            with open(f"/proc/{pid}/task/{task}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{pid}/task/{task}/wchan") as f:
                wchan = f.read()
            lines.append(f"thread {task}: {fields['State'].strip()}, blocked "
                         f"{fields['SigBlk'].strip()}, pending {fields['SigPnd'].strip()}/"
                         f"{fields['ShdPnd'].strip()}, ignored {fields['SigIgn'].strip()}, "
                         f"in {wchan}")
    except OSError as error:
        lines.append(str(error))
    return "; ".join(lines)


def interrupt(term, workdir, sig, input_digest):
    name = signal.Signals(sig).name
    with open(os.path.join(workdir, "big.RVO"), "wb") as f:
        f.write(EARLIER)
    pid_file = os.path.join(workdir, "ruvo.pid")
    if os.path.exists(pid_file):
        os.unlink(pid_file)
    term.type_line("clear; echo before-ruvo")
    term.wait_until("the shell's output", lambda r: "before-ruvo" in r, 10)
    # The shell's own process becomes the program, so its number is known.
    term.type_line("sh -c 'echo $$ > ruvo.pid; exec ./ruvo -e big.bin'")
    pid = wait_for_pid(workdir)
    temporary = wait_mid_write(pid, workdir)
    expect(term.flags()[0], f"{name}: the program has the terminal")
    os.kill(pid, sig)
    deadline = time.monotonic() + 20
    while not ended(pid):
        if time.monotonic() > deadline:
            raise Failure(f"{name}: the program did not end; " + process_state(pid))
        time.sleep(0.01)
    rows = term.wait_until(f"{name}: the user's screen",
                           lambda r: "before-ruvo" in r and not term.flags()[0], 10)
    expect_user_screen_back(term, rows)
    # The shell answers, with the echo of a terminal in its usual modes, and
    # saw the program end of the signal.
    term.type_line("echo status=$?")
    term.wait_until(f"{name}: the exit status",
                    lambda r: any(line == f"status={128 + sig}" for line in r), 10)
    expect(not temporaries(workdir), f"{name}: the temporary {temporary} was removed")
    left = sorted(os.listdir(workdir))
    expect(left == ["big.RVO", "big.bin", "ruvo", "ruvo.pid"], f"{name}: nothing new is left: {left}")
    with open(os.path.join(workdir, "big.RVO"), "rb") as f:
        expect(f.read() == EARLIER, f"{name}: the earlier big.RVO is whole")
    expect(digest(os.path.join(workdir, "big.bin")) == input_digest,
           f"{name}: the input is untouched")
    print(f"ok   {name} in the middle of an encode")


def stopped_then_ended(term, workdir):
    """Ctrl+Z stops the program and gives the terminal to the shell; kill %1
    (SIGTERM, then SIGCONT) must then end it for good, not leave it stopped
    again by a write to the terminal from the background."""
    term.type_line("clear; echo before-ruvo")
    term.wait_until("the shell's output", lambda r: "before-ruvo" in r, 10)
    term.type_line("./ruvo")
    term.wait_until("the menu", lambda r: any("ENCODE" in line for line in r), 20)
    pid = term.program_pid()
    term.press("C-z")
    term.wait_until("the job stopped", lambda r: any("Stopped" in line for line in r), 10)
    term.type_line("kill %1")
    deadline = time.monotonic() + 20
    while not ended(pid):
        if time.monotonic() > deadline:
            raise Failure("kill %1: the program did not end; " + process_state(pid))
        time.sleep(0.01)
    term.type_line("jobs; echo jobs-listed")
    rows = term.wait_until("the jobs", lambda r: any(line == "jobs-listed" for line in r), 10)
    expect(not any("Stopped (tty output)" in line for line in rows),
           "kill %1 left no job stopped by a write to the terminal", rows)
    print("ok   Ctrl+Z, then kill %1")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    ruvo = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        return SKIP
    locale = next((os.environ[name] for name in ("LC_ALL", "LC_CTYPE", "LANG")
                   if os.environ.get(name)), "")
    if "UTF-8" not in locale.upper().replace("UTF8", "UTF-8"):
        os.environ["LC_ALL"] = "C.UTF-8"
    with tempfile.TemporaryDirectory(prefix="ruvo-signals-") as workdir:
        # Half a gigabyte of random bytes, so that the encode runs long
        # enough to be caught at work.
        chunk = os.urandom(1 << 20)
        with open(os.path.join(workdir, "big.bin"), "wb") as f:
            for i in range(512):
                f.write(chunk[i:] + chunk[:i])
        input_digest = digest(os.path.join(workdir, "big.bin"))
        os.symlink(ruvo, os.path.join(workdir, "ruvo"))
        term = Terminal(workdir)
        try:
            start(term)
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                interrupt(term, workdir, sig, input_digest)
            stopped_then_ended(term, workdir)
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
        finally:
            term.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

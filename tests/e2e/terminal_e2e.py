#!/usr/bin/env python3
"""Runs the real ruvo program on an 80x25 terminal inside tmux and reads the
screen back, the way a user would see it.

    terminal_e2e.py RUVO CASE

CASE is one of help, encode, redirected, headless. Exits 77 (skipped) when
tmux is not installed; headless needs no tmux.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

HELP_LINES = [
    "         Short H E L P",
    "Remember: RUVO always writes in the CURRENT",
    "DIRECTORY existing when it's invoked.",
    "If wrong, EXIT and RESTART the program.",
    "To select DRIVE and to choose options, press",
    "the corrisponding letter. Also, to select",
    "options, cursor keys are allowed.",
    "RUVO can also be used by BATCH file:",
    "RUVO -e(encode) filename or:",
    "RUVO -d(decode) filename or:",
    "RUVO -s(split) filename <blocksize in byte>",
]


class Failure(Exception):
    pass


class Terminal:
    """One tmux server of our own with one 80x25 pane running a plain bash."""

    def __init__(self, workdir):
        self.socket = f"ruvo-e2e-{os.getpid()}"
        self.tmux("new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25", "-c", workdir,
                  "env", "PS1=$ ", "HISTFILE=/dev/null", "bash", "--norc", "--noprofile")

    def tmux(self, *args):
        result = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise Failure(f"tmux {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)

    def type_line(self, text):
        self.tmux("send-keys", "-t", "e2e", "-l", text)
        self.tmux("send-keys", "-t", "e2e", "Enter")

    def press(self, key):
        self.tmux("send-keys", "-t", "e2e", key)

    def rows(self):
        lines = self.tmux("capture-pane", "-p", "-t", "e2e").split("\n")
        return (lines + [""] * 25)[:25]

    def flags(self):
        """Whether the alternate screen is on and whether the cursor shows."""
        out = self.tmux("display-message", "-p", "-t", "e2e", "#{alternate_on} #{cursor_flag}")
        alternate, cursor = out.split()
        return alternate == "1", cursor == "1"

    def wait_until(self, what, predicate, timeout, interval=0.05):
        """Polls the screen until predicate(rows) holds; fails after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}; the screen shows:\n" + "\n".join(rows))
            time.sleep(interval)


def text_at(rows, column, row):
    """What the screen shows from a 1-based column and row on."""
    return rows[row - 1][column - 1:]


def shows(rows, column, row, text):
    return text_at(rows, column, row).startswith(text)


def expect(condition, message, rows=None):
    if not condition:
        if rows is not None:
            message += "; the screen shows:\n" + "\n".join(rows)
        raise Failure(message)


def expect_main_window(rows):
    for column, row, frame in [(5, 2, "╒"), (63, 2, "╕"), (5, 22, "╘"), (63, 22, "╛"),
                               (5, 20, "│"), (63, 20, "│")]:
        expect(shows(rows, column, row, frame), f"main window frame {frame} at {column},{row}", rows)


def expect_user_screen_back(term, rows):
    """The shell's own lines are there again, outside the alternate screen,
    with the cursor showing."""
    expect(any(line == "before-ruvo" for line in rows), "the earlier output is back", rows)
    expect(not any("╒" in line for line in rows), "no frame is left behind", rows)
    alternate, cursor = term.flags()
    expect(not alternate, "the alternate screen was left", rows)
    expect(cursor, "the cursor is visible again", rows)


def expect_status_zero(term):
    term.type_line("echo status=$?")
    term.wait_until("the exit status", lambda r: any(line == "status=0" for line in r), 10)


def start(term):
    term.wait_until("the shell's prompt", lambda r: r[0].startswith("$"), 10)
    term.type_line("echo before-ruvo")
    term.wait_until("the shell's output", lambda r: "before-ruvo" in r, 10)


def case_help(term, workdir):
    start(term)
    term.type_line("./ruvo -x NAME")
    rows = term.wait_until("the help window", lambda r: shows(r, 10, 4, HELP_LINES[0]), 20)
    rows = term.wait_until("the whole help text",
                           lambda r: shows(r, 10, 14, HELP_LINES[10]), 5)
    for i, line in enumerate(HELP_LINES):
        expect(shows(rows, 10, 4 + i, line), f"help line {i + 1} at column 10, row {4 + i}", rows)
    for column, row, frame in [(7, 3, "╒"), (55, 3, "╕"), (7, 16, "╘"), (55, 16, "╛")]:
        expect(shows(rows, column, row, frame), f"help frame {frame} at {column},{row}", rows)
    # The help window lies over the title's row 5, so of the title only the
    # main window around it shows.
    expect("RUVO - Version" not in rows[4], "the title is under the help window", rows)
    expect_main_window(rows)
    expect(term.flags()[0], "the grid is drawn on the alternate screen", rows)

    term.press("x")
    rows = term.wait_until("the user's screen", lambda r: "before-ruvo" in r and not term.flags()[0],
                           10)
    expect_user_screen_back(term, rows)
    expect_status_zero(term)


def case_encode(term, workdir):
    with open(os.path.join(workdir, "big.bin"), "wb") as f:
        for _ in range(300):
            f.write(os.urandom(1 << 20))
    start(term)
    term.type_line("./ruvo -e big.bin")
    progress = re.compile(r"Encoded +\d+%")
    # An optimised build encodes the file in well under a second: look often.
    rows = term.wait_until("the progress window",
                           lambda r: progress.match(text_at(r, 22, 10)) is not None, 60, 0.005)
    expect(shows(rows, 20, 9, "╒") and shows(rows, 37, 11, "╛"), "the progress window's frame",
           rows)
    expect_main_window(rows)

    rows = term.wait_until("the result",
                           lambda r: "Regular End of File." in r and not term.flags()[0], 600)
    expect_user_screen_back(term, rows)
    expect_status_zero(term)
    expect(os.path.getsize(os.path.join(workdir, "big.RVO")) > 300 << 20, "big.RVO was written")


def case_redirected(term, workdir):
    """With standard output going to a file the screen is drawn on the
    terminal itself, and the file gets no escape code."""
    start(term)
    term.type_line("./ruvo -x NAME > out.txt")
    rows = term.wait_until("the help window", lambda r: shows(r, 10, 14, HELP_LINES[10]), 20)
    expect_main_window(rows)
    term.press("x")
    rows = term.wait_until("the user's screen", lambda r: "before-ruvo" in r and not term.flags()[0],
                           10)
    expect_user_screen_back(term, rows)
    expect_status_zero(term)
    with open(os.path.join(workdir, "out.txt"), "rb") as f:
        output = f.read()
    expect(b"\x1b" not in output, f"no escape code in standard output: {output!r}")


def case_headless(ruvo, workdir):
    """Without a terminal nothing is drawn: the help goes to standard output
    as plain text and the program ends at once."""
    with open(os.devnull, "rb") as no_input:
        result = subprocess.run([ruvo, "-x", "NAME"], stdin=no_input, capture_output=True,
                                cwd=workdir, timeout=30, start_new_session=True)
    expect(result.returncode == 0, f"exit status {result.returncode}")
    for stream, data in (("standard output", result.stdout), ("standard error", result.stderr)):
        expect(b"\x1b" not in data, f"no escape code on {stream}: {data!r}")
    text = result.stdout.decode()
    for line in HELP_LINES:
        expect(line + "\n" in text, f"help line {line!r} printed: {text!r}")


CASES = {"help": case_help, "encode": case_encode, "redirected": case_redirected}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in list(CASES) + ["headless"]:
        print(__doc__, file=sys.stderr)
        return 2
    ruvo, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    # The frames are compared as Unicode; the program draws them so only in
    # a UTF-8 locale.
    locale = next((os.environ[name] for name in ("LC_ALL", "LC_CTYPE", "LANG")
                   if os.environ.get(name)), "")
    if "UTF-8" not in locale.upper().replace("UTF8", "UTF-8"):
        os.environ["LC_ALL"] = "C.UTF-8"
    with tempfile.TemporaryDirectory(prefix="ruvo-e2e-") as workdir:
        try:
            if case == "headless":
                case_headless(ruvo, workdir)
                return 0
            if shutil.which("tmux") is None:
                print("tmux is not installed", file=sys.stderr)
                return SKIP
            os.symlink(ruvo, os.path.join(workdir, "ruvo"))
            term = Terminal(workdir)
            try:
                CASES[case](term, workdir)
            finally:
                term.close()
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

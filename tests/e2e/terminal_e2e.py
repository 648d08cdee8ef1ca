#!/usr/bin/env python3
"""Runs the real ruvo program on an 80x25 terminal inside tmux and reads the
screen back, the way a user would see it.

    terminal_e2e.py RUVO CASE

CASE is one of help, encode, redirected, headless, menu, combine, resize, monochrome,
c_locale, long_names, endings. Exits 77 (skipped) when tmux is not installed; headless needs no tmux.
"""

import os
import re
import shutil
import signal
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

    count = 0

    def __init__(self, workdir, env=None, command=("bash", "--norc", "--noprofile")):
        """env: variables set for the pane's command besides the prompt's;
        command: what the pane runs instead of a plain bash."""
        # A server just killed may still be going away: each terminal has a
        # server of its own.
        Terminal.count += 1
        self.socket = f"ruvo-e2e-{os.getpid()}-{Terminal.count}"
        settings = [f"{name}={value}" for name, value in (env or {}).items()]
        self.tmux("new-session", "-d", "-s", "e2e", "-x", "80", "-y", "25", "-c", workdir,
                  "env", "PS1=$ ", "HISTFILE=/dev/null", *settings, *command)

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

    def resize(self, columns, rows):
        self.tmux("resize-window", "-t", "e2e", "-x", str(columns), "-y", str(rows))

    def program_pid(self, name="ruvo"):
        """The process called name that the pane's shell runs, once there is
        one."""
        shell = self.tmux("display-message", "-p", "-t", "e2e", "#{pane_pid}").strip()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{shell}/task/{shell}/children") as f:
                    children = f.read().split()
            except OSError:
                children = []
            for child in children:
                try:
                    with open(f"/proc/{child}/comm") as f:
                        if f.read().strip() == name:
                            return int(child)
                except OSError:
                    pass
            time.sleep(0.002)
        raise Failure(f"the pane's shell started no {name}")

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


MAIN_FRAME = [(5, 2, "╒"), (63, 2, "╕"), (5, 22, "╘"), (63, 22, "╛"), (5, 20, "│"), (63, 20, "│")]


def main_window_drawn(rows):
    """Whether the main window's frame is all there. A whole redraw reaches
    the terminal in more than one write, so a wait for something near the top
    of the screen must wait for this too before the screen is judged."""
    return all(shows(rows, column, row, frame) for column, row, frame in MAIN_FRAME)


def expect_main_window(rows):
    for column, row, frame in MAIN_FRAME:
        expect(shows(rows, column, row, frame), f"main window frame {frame} at {column},{row}", rows)


def wait_user_screen_back(term, timeout=10):
    """Waits for the shell's own screen, checks it as expect_user_screen_back
    does and returns it."""
    rows = term.wait_until("the user's screen", lambda r: "before-ruvo" in r and
                           not term.flags()[0], timeout)
    expect_user_screen_back(term, rows)
    return rows


def quit_from_menu(term, key="q"):
    """Q highlights QUIT, Enter ends the program: the user's screen is back
    and the exit status is 0."""
    term.press(key)
    wait_for_highlight(term, "QUIT")
    term.press("Enter")
    wait_user_screen_back(term)
    expect_status_zero(term)


def expect_same_bytes(path, copy, what):
    with open(path, "rb") as f, open(copy, "rb") as g:
        expect(f.read() == g.read(), what)


def expect_user_screen_back(term, rows):
    """The shell's own lines are there again, outside the alternate screen,
    with the cursor showing."""
    expect(any(line == "before-ruvo" for line in rows), "the earlier output is back", rows)
    expect(not any("╒" in line for line in rows), "no frame is left behind", rows)
    alternate, cursor = term.flags()
    expect(not alternate, "the alternate screen was left", rows)
    expect(cursor, "the cursor is visible again", rows)


def expect_status(term, status):
    term.type_line("echo status=$?")
    term.wait_until(f"the exit status {status}",
                    lambda r: any(line == f"status={status}" for line in r), 10)


def expect_status_zero(term):
    expect_status(term, 0)


def start(term):
    term.wait_until("the shell's prompt", lambda r: r[0].startswith("$"), 10)
    term.type_line("echo before-ruvo")
    term.wait_until("the shell's output", lambda r: "before-ruvo" in r, 10)


def case_help(term, workdir):
    start(term)
    term.type_line("./ruvo -x NAME")
    rows = term.wait_until("the help window", lambda r: shows(r, 10, 4, HELP_LINES[0]), 20)
    rows = term.wait_until("the whole help text",
                           lambda r: shows(r, 10, 14, HELP_LINES[10]) and main_window_drawn(r),
                           5)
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
    wait_user_screen_back(term)
    # A command line that is not understood.
    expect_status(term, 2)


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
    rows = term.wait_until("the help window", lambda r: shows(r, 10, 14, HELP_LINES[10]) and
                           main_window_drawn(r), 20)
    expect_main_window(rows)
    term.press("x")
    wait_user_screen_back(term)
    expect_status(term, 2)
    with open(os.path.join(workdir, "out.txt"), "rb") as f:
        output = f.read()
    expect(b"\x1b" not in output, f"no escape code in standard output: {output!r}")


def case_headless(ruvo, workdir):
    """Without a terminal nothing is drawn and the program ends at once. -h
    and --help print the usage text to standard output and end with 0; an
    unknown option, or no operation at all (the menu cannot run), print it
    to standard error and end with 2; --version prints the version."""
    def run(args):
        with open(os.devnull, "rb") as no_input:
            return subprocess.run([ruvo, *args], stdin=no_input, capture_output=True,
                                  cwd=workdir, timeout=30, start_new_session=True)

    usage = run(["--help"]).stdout
    expect(usage.startswith(b"Usage: ruvo -e FILE...") and b"Exit status: 0" in usage,
           f"the usage text: {usage!r}")
    expect(all(len(line) <= 80 for line in usage.decode().splitlines()),
           "the usage text fits 80 columns")
    for args, status, out, err in [(["-h"], 0, usage, b""), (["--help"], 0, usage, b""),
                                   (["--version"], 0, b"ruvo 5.0\n", b""),
                                   (["-x", "NAME"], 2, b"", usage), (["--help", "NAME"], 2, b"", usage),
                                   (["-"], 2, b"", usage), ([], 2, b"", usage)]:
        result = run(args)
        expect(result.returncode == status, f"ruvo {args}: exit status {result.returncode}")
        expect(result.stdout == out, f"ruvo {args}: standard output {result.stdout!r}")
        expect(result.stderr == err, f"ruvo {args}: standard error {result.stderr!r}")


SGR = re.compile(r"\x1b\[([0-9;]*)m")


def sgr_cells(term):
    """The screen as rows of 80 cells (character, foreground, background,
    reverse video, colour), the colours as ANSI numbers (None for the
    terminal's default); colour tells whether any colour code came before the
    cell on its row, even one reset since."""
    text = term.tmux("capture-pane", "-p", "-e", "-N", "-t", "e2e")
    rows = []
    for line in (text.split("\n") + [""] * 25)[:25]:
        cells, fg, bg, reverse, colour, at = [], None, None, False, False, 0
        for match in list(SGR.finditer(line)) + [None]:
            end = match.start() if match else len(line)
            cells += [(ch, fg, bg, reverse, colour) for ch in line[at:end]]
            if match is None:
                break
            at = match.end()
            for code in [int(c) for c in match.group(1).split(";") if c] or [0]:
                if code == 0:
                    fg = bg = None
                    reverse = False
                elif code == 7:
                    reverse = True
                elif code == 27:
                    reverse = False
                elif code == 39:
                    fg = None
                elif code == 49:
                    bg = None
                if 30 <= code <= 37 or 90 <= code <= 97:
                    fg = code
                elif 40 <= code <= 47 or 100 <= code <= 107:
                    bg = code
                if 30 <= code <= 37 or 40 <= code <= 47 or 90 <= code <= 107 or code in (38, 48):
                    colour = True
        rows.append(cells + [(" ", fg, bg, reverse, colour)] * (80 - len(cells)))
    return rows


def styled_rows(term):
    """The screen as rows of (character, foreground, background) cells."""
    return [[(ch, fg, bg) for ch, fg, bg, _, _ in row] for row in sgr_cells(term)]


def colours_at(cells, column, row, length):
    """The set of (foreground, background) pairs of a run of cells."""
    return {(fg, bg) for _, fg, bg in cells[row - 1][column - 1:column - 1 + length]}


# The menu bar's labels and their columns on row 20.
MENU_LABELS = [("ENCODE", 11), ("DECODE", 20), ("SPLIT", 29), ("COMBINE", 37), ("HELP", 47),
               ("QUIT", 54)]
# The PC attributes as the terminal shows them: yellow on blue, yellow on
# magenta, and the main window's blue on light grey.
NORMAL, HIGHLIGHT, INTERIOR = (93, 44), (93, 45), (34, 47)
TITLE = "***** - RUVO - Version 5.0  15/Mag/91 *****"


def highlighted_item(term):
    """The label drawn in the highlight colours, with SPLITB for a SPLIT
    that shows its B."""
    cells = styled_rows(term)
    found = [label for label, column in MENU_LABELS
             if colours_at(cells, column, 20, len(label)) == {HIGHLIGHT}]
    if found == ["SPLIT"] and cells[19][33][0] == "B":
        return "SPLITB"
    return found[0] if len(found) == 1 else None


def wait_for_highlight(term, label):
    deadline = time.monotonic() + 10
    while highlighted_item(term) != label:
        if time.monotonic() > deadline:
            raise Failure(f"{label} is not highlighted; the screen shows:\n" + "\n".join(term.rows()))
        time.sleep(0.05)


def expect_menu(term, highlight="ENCODE"):
    """The title and the bar, the bar's labels at their columns in their
    colours and the three columns between them in the window's."""
    rows = term.wait_until("the title and the menu bar",
                           lambda r: shows(r, 10, 5, TITLE) and shows(r, 54, 20, "QUIT") and
                           main_window_drawn(r), 20)
    wait_for_highlight(term, highlight)
    cells = styled_rows(term)
    expect(colours_at(cells, 10, 5, len(TITLE)) == {INTERIOR}, "the title in blue on light grey",
           rows)
    for label, column in MENU_LABELS:
        expect(shows(rows, column, 20, label), f"{label} at column {column} of row 20", rows)
        if label != highlight:
            expect(colours_at(cells, column, 20, len(label)) == {NORMAL},
                   f"{label} in yellow on blue", rows)
        gap = column + len(label)
        if label != "QUIT" and not (label == "SPLIT" and highlight == "SPLITB"):
            expect(rows[19][gap - 1:gap + 2] == "   " and colours_at(cells, gap, 20, 3) == {INTERIOR},
                   f"the window's interior after {label}", rows)
    expect_main_window(rows)
    alternate, cursor = term.flags()
    expect(alternate and not cursor, "the menu on the alternate screen, the cursor hidden", rows)
    return rows


def entry_label(name):
    """How the picker shows a name: the part before the extension in nine
    columns, then the extension."""
    if name == ".." or "." not in name:
        return name.ljust(9)
    stem, ext = name.rsplit(".", 1)
    return stem.ljust(9) + ext


def wait_for_picker(term, corner="┌"):
    """Waits for the file picker; corner is the list box's top left corner.
    Its last line shows the free space, or the full name of an entry."""
    return term.wait_until("the file picker", lambda r: shows(r, 12, 4, corner) and
                           text_at(r, 12, 16)[:40].strip() != "", 10)


def pick(term, name, corner="┌"):
    """Moves the picker's cursor bar down to name and takes it with Enter."""
    move_bar(term, name, corner)
    term.press("Enter")


def move_bar(term, name, corner="┌"):
    """Moves the picker's cursor bar (light cyan on red) down to name, as
    the list shows it."""
    wait_for_picker(term, corner)
    wanted = entry_label(name)
    last, pressed = None, 0.0
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        cells = styled_rows(term)
        bar = [row for row in range(5, 15) if colours_at(cells, 13, row, 31) == {(96, 41)}]
        if bar:
            line = "".join(ch for ch, _, _ in cells[bar[0] - 1][12:43])
            if line.startswith(wanted):
                return
            # The picker drops keys typed while it redraws; a Down that has
            # not moved the bar after a while was one of them.
            if bar[0] != last or time.monotonic() - pressed > 2:
                last, pressed = bar[0], time.monotonic()
                term.press("Down")
        time.sleep(0.05)
    raise Failure(f"{name} not found in the picker; the screen shows:\n" + "\n".join(term.rows()))


def close_box(term, line1):
    rows = term.wait_until(f"the box {line1!r}", lambda r: shows(r, 9, 4, line1), 60)
    expect(shows(rows, 20, 6, "Press any key"), "the box asks for a key", rows)
    term.press("x")
    return rows


def run_menu_case(term, workdir):
    with open(os.path.join(workdir, "small.bin"), "wb") as f:
        f.write(os.urandom(4000))
    os.mkdir(os.path.join(workdir, "copy"))
    start(term)

    # The program alone: the menu.
    term.type_line("./ruvo")
    expect_menu(term)
    # Letters only move the highlight.
    term.press("d")
    wait_for_highlight(term, "DECODE")
    term.press("e")
    wait_for_highlight(term, "ENCODE")

    # Encode the file.
    term.press("Enter")
    pick(term, "small.bin")
    close_box(term, "Regular End of File.")
    expect_menu(term)
    encoded = os.path.join(workdir, "small.RVO")
    expect(os.path.getsize(encoded) > 4000, "small.RVO was written")

    # SPLITB has no place of its own on the bar.
    term.press("b")
    wait_for_highlight(term, "SPLITB")
    rows = term.rows()
    expect(shows(rows, 29, 20, "SPLITB"), "SPLITB over SPLIT", rows)
    term.press("Left")
    wait_for_highlight(term, "QUIT")
    rows = term.rows()
    expect(shows(rows, 29, 20, "SPLIT   COMBINE"), "SPLIT again, without its B", rows)

    # Split the encoded file in two halves chosen in the dialog.
    term.press("s")
    wait_for_highlight(term, "SPLIT")
    term.press("Enter")
    pick(term, "small.RVO")
    size = os.path.getsize(encoded)
    rows = term.wait_until("the block-size dialog", lambda r: shows(r, 22, 10, "Size =  "), 10)
    expect(shows(rows, 22, 10, f"Size =  {size:<6}"), "the whole size proposed", rows)
    expect(shows(rows, 15, 12, " ↑ more - ↓ less - ← fine → "), "the dialog's keys", rows)
    expect(shows(rows, 14, 11, "├" + "─" * 28 + "┤"), "the dialog's separator", rows)
    term.press("Down")
    rows = term.wait_until("half the size", lambda r: shows(r, 30, 10, f"{size // 2:<6}"), 10)
    term.press("Enter")
    close_box(term, "Regular End of Split.")
    expect_menu(term)
    with open(encoded, "rb") as f:
        whole = f.read()
    bodies = b""
    count = None
    number = 1
    while count is None or number <= count:
        with open(os.path.join(workdir, f"small.{number:03d}"), "rb") as f:
            part = f.read()
        header, _, rest = part.partition(b"\r\n")
        match = re.match(rb"_begin_of_part_ (\d+) of (\d+) of file small\.RVO$", header)
        expect(match is not None and int(match.group(1)) == number, f"part {number}'s header {header!r}")
        count = int(match.group(2))
        bodies += rest[:rest.rindex(b"_end_of_part_ ")]
        number += 1
    expect(count >= 2 and bodies == whole, f"the {count} parts' bodies give small.RVO back")

    # The help, and back to the bar on HELP.
    term.press("h")
    wait_for_highlight(term, "HELP")
    term.press("Enter")
    term.wait_until("the help window", lambda r: shows(r, 10, 4, HELP_LINES[0]), 10)
    term.press("x")
    term.wait_until("the help gone", lambda r: shows(r, 10, 5, TITLE), 10)
    wait_for_highlight(term, "HELP")

    quit_from_menu(term)

    # Decode in another directory: the output goes where ruvo was started.
    term.type_line("cd copy && ../ruvo")
    expect_menu(term)
    term.press("D")
    wait_for_highlight(term, "DECODE")
    term.press("Enter")
    pick(term, "..")
    pick(term, "small.RVO")
    close_box(term, "Regular End of File,")
    expect_menu(term)
    term.press("Q")
    wait_for_highlight(term, "QUIT")
    # The last screen of the menu, for whoever reads the test's output.
    print("\n".join(f"{n:2} {line}" for n, line in enumerate(term.rows(), 1)))
    term.press("Enter")
    wait_user_screen_back(term)
    expect_status_zero(term)
    expect_same_bytes(os.path.join(workdir, "small.bin"), os.path.join(workdir, "copy", "small.bin"),
                      "the decoded copy has the file's bytes")


def case_menu_recovery(term, workdir):
    """SPLIT with R pressed in the block-size dialog: the share stands after
    the size, a second box says how many recovery parts were written, and
    the set is combined with a part lost."""
    data = os.urandom(20000)
    with open(os.path.join(workdir, "data.bin"), "wb") as f:
        f.write(data)
    start(term)
    term.type_line("./ruvo")
    expect_menu(term)
    term.press("s")
    wait_for_highlight(term, "SPLIT")
    term.press("Enter")
    pick(term, "data.bin")
    term.wait_until("the block-size dialog", lambda r: shows(r, 22, 10, "Size =  20000 "), 10)
    for _ in range(3):
        term.press("Down")
    term.wait_until("a quarter of the size", lambda r: shows(r, 30, 10, "5000  "), 10)
    term.press("r")
    term.wait_until("the share after the size", lambda r: shows(r, 30, 10, "5000   R:5% "), 10)
    for share in ("10", "20"):
        term.press("R")
        term.wait_until(f"the share {share}%",
                        lambda r, s=share: shows(r, 30, 10, f"5000   R:{s}%"), 10)
    rows = term.rows()
    expect(shows(rows, 15, 12, " ↑ more - ↓ less - ← fine → "), "the dialog's keys unchanged",
           rows)
    term.press("Enter")
    close_box(term, "Regular End of Split.")
    rows = close_box(term, "Wrote 1 recovery part")
    expect(shows(rows, 9, 5, "data.R01"), "the box names the part", rows)
    expect_menu(term)
    quit_from_menu(term)
    expect_status_zero(term)
    os.mkdir(os.path.join(workdir, "out"))
    boxes = [os.path.join(workdir, n) for n in ("data.001", "data.002", "data.004", "data.R01")]
    result = subprocess.run([os.path.join(workdir, "ruvo"), "-c"] + boxes,
                            cwd=os.path.join(workdir, "out"), capture_output=True, text=True,
                            stdin=subprocess.DEVNULL)
    expect(result.returncode == 0 and "Rebuilt part 3 of 4" in result.stdout,
           "combine rebuilds the lost part: " + result.stdout + result.stderr)
    expect_same_bytes(os.path.join(workdir, "data.bin"), os.path.join(workdir, "out", "data.bin"),
                      "the joined file is the split one")


def mark(term, name, following):
    """Marks name in the picker's combine mode with Enter and waits until it
    shows as marked (light cyan on blue) with the bar on the entry after it."""
    pick(term, name)

    def marked(rows):
        cells = styled_rows(term)
        lines = {row: "".join(ch for ch, _, _ in cells[row - 1][12:43]) for row in range(5, 15)}
        return (any(line.startswith(entry_label(name)) and
                    colours_at(cells, 13, row, 31) == {(96, 44)} for row, line in lines.items()) and
                any(line.startswith(entry_label(following)) and
                    colours_at(cells, 13, row, 31) == {(96, 41)} for row, line in lines.items()))
    term.wait_until(f"{name} marked", marked, 10)


def case_combine(term, workdir):
    """A file split from the menu is combined from the menu in another
    directory, the parts marked in the picker, and comes back byte for byte."""
    lines = [os.urandom(38).hex().encode() + b"\r\n" for _ in range(60)]
    with open(os.path.join(workdir, "text.txt"), "wb") as f:
        f.write(b"".join(lines))
    os.mkdir(os.path.join(workdir, "copy"))
    start(term)

    # Split text.txt in two halves.
    term.type_line("./ruvo")
    expect_menu(term)
    term.press("s")
    wait_for_highlight(term, "SPLIT")
    term.press("Enter")
    pick(term, "text.txt")
    size = os.path.getsize(os.path.join(workdir, "text.txt"))
    term.wait_until("the block-size dialog", lambda r: shows(r, 22, 10, "Size =  "), 10)
    term.press("Down")
    term.wait_until("half the size", lambda r: shows(r, 30, 10, f"{size // 2:<6}"), 10)
    term.press("Enter")
    close_box(term, "Regular End of Split.")
    expect_menu(term)
    expect(sorted(n for n in os.listdir(workdir) if n.startswith("text.0")) ==
           ["text.001", "text.002"], "two parts written")
    quit_from_menu(term)

    # Combine them from the directory below: the output goes where ruvo runs.
    term.type_line("cd copy && ../ruvo")
    expect_menu(term)
    term.press("c")
    wait_for_highlight(term, "COMBINE")
    term.press("Enter")
    pick(term, "..")
    mark(term, "text.001", "text.002")
    mark(term, "text.002", "text.txt")
    term.press("F10")
    close_box(term, "Regular End of Combine.")
    expect_menu(term)
    quit_from_menu(term)
    expect_same_bytes(os.path.join(workdir, "text.txt"), os.path.join(workdir, "copy", "text.txt"),
                      "the combined copy has the file's bytes")


def case_long_names(term, workdir):
    """Host names longer than the list's columns: each entry has a line of
    its own, the free-space line shows the full name of the one under the
    bar (cut in the middle when long, its control codes made visible), and
    the file chosen by its alias is the one encoded."""
    very_long = "a_very_long_name_that_does_not_fit_on_the_free_space_line_at_all.txt"
    escape = "esc\x1b[31mred.txt"
    names = [very_long, "big.orig", "café.txt", escape, "longname_alpha1.txt",
             "longname_alpha2.txt", "notes.txt"]
    for name in names:
        with open(os.path.join(workdir, name), "w") as f:
            f.write(f"the file called {name!r}\n" * 20)
    start(term)
    term.type_line("./ruvo")
    expect_menu(term)
    term.press("Enter")
    rows = term.wait_until("the whole list", lambda r: shows(r, 13, 13, "ruvo"), 10)
    lines = ["..           <DIR>", "a_very~1 txt", "big~1    ori", "café     txt", "esc_[3~1 txt",
             "longna~1 txt", "longna~2 txt", "notes    txt", "ruvo"]
    for row, line in enumerate(lines, 5):
        expect(shows(rows, 13, row, line), f"{line!r} on list row {row}", rows)

    # The bar on the alias: its full name, cut to the 39 columns before the
    # frame, then on another: its full name, with its escape code shown.
    free_line = (lambda text: lambda r: shows(r, 12, 16, text.ljust(40) + "│"))
    move_bar(term, "a_very~1.txt")
    term.wait_until("the long name cut in the middle",
                    free_line("a_very_long_name_t...ce_line_at_all.txt"), 10)
    move_bar(term, "esc_[3~1.txt")
    rows = term.wait_until("the name with its escape code", free_line("esc^[[31mred.txt"), 10)
    # A name that fits needs no second look: the free space comes back.
    move_bar(term, "notes.txt")
    term.wait_until("the free space again",
                    lambda r: re.match(r"\d+ bytes free +│", text_at(r, 12, 16)) is not None, 10)
    # Home, and down to the second of the two names that begin alike.
    term.press("Home")
    move_bar(term, "longna~2.txt")
    term.wait_until("the second name", free_line("longname_alpha2.txt"), 10)
    term.press("Enter")
    close_box(term, "Regular End of File.")
    expect_menu(term)
    with open(os.path.join(workdir, "longname_alpha2.RVO"), "rb") as f:
        expect(b"longname_alpha2.txt" in f.read(200), "the encoded text names the file chosen")
    quit_from_menu(term)


NOTICE = "ruvo needs a terminal of at least 80x25"


def shows_notice(rows):
    return NOTICE in " ".join(line.strip() for line in rows)


def case_resize(term, workdir):
    """A change of size redraws at once: the notice when the terminal gets
    smaller than the grid, the grid again when it is large enough, whether
    the program waits for a key or is busy with an operation."""
    with open(os.path.join(workdir, "big.bin"), "wb") as f:
        for _ in range(200):
            f.write(os.urandom(1 << 20))
    start(term)
    term.type_line("./ruvo")
    expect_menu(term)

    # The menu: smaller, and a key typed meanwhile is not acted on blindly.
    term.resize(79, 25)
    rows = term.wait_until("the size notice", shows_notice, 10)
    expect(not any("ENCODE" in line for line in rows), "no piece of the grid beside the notice",
           rows)
    term.press("d")
    term.resize(80, 25)
    expect_menu(term, "ENCODE")

    # The picker, and a terminal shorter than the grid.
    term.press("Enter")
    term.wait_until("the file picker", lambda r: shows(r, 12, 4, "┌") and "bytes free" in r[15],
                    10)
    term.resize(80, 24)
    term.wait_until("the size notice", shows_notice, 10)
    term.resize(100, 30)
    rows = term.wait_until("the file picker again",
                           lambda r: shows(r, 12, 4, "┌") and "bytes free" in r[15] and
                           main_window_drawn(r), 10)
    expect_main_window(rows)
    term.press("Escape")
    term.resize(80, 25)
    rows = term.wait_until("the menu", lambda r: shows(r, 10, 5, TITLE) and
                           "bytes free" not in "".join(r) and main_window_drawn(r), 10)
    expect_main_window(rows)
    quit_from_menu(term)

    # An operation that is busy reads no key; its progress drawing follows
    # the size all the same. The program is held while the size changes, so
    # that the change comes in the middle of its work. It runs under sh,
    # which has no job control to take the terminal back while it is held.
    for attempt in range(3):
        busy = Terminal(workdir, command=("sh", "-c", "./ruvo -e big.bin; echo ended $?; "
                                          "exec sleep 600"))
        try:
            pid = busy.program_pid()
            busy.wait_until("the progress window", lambda r: "Encoded" in "".join(r) or
                            "ended 0" in r, 30, 0.002)
            os.kill(pid, signal.SIGSTOP)
            if "Encoded" not in "".join(busy.rows()):
                os.kill(pid, signal.SIGCONT)
                continue
            busy.resize(70, 20)
            # Let it run a moment at a time and look while it is held, so
            # that a notice drawn just before the end cannot go unseen.
            rows = busy.rows()
            deadline = time.monotonic() + 60
            while not shows_notice(rows) and "ended 0" not in rows:
                expect(time.monotonic() < deadline, "no notice within a minute", rows)
                try:
                    os.kill(pid, signal.SIGCONT)
                    time.sleep(0.003)
                    os.kill(pid, signal.SIGSTOP)
                except ProcessLookupError:
                    pass
                time.sleep(0.05)  # for tmux to take what was written
                rows = busy.rows()
            expect(shows_notice(rows), "the notice came while the encode ran", rows)
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
            busy.resize(80, 25)
            rows = busy.wait_until("the result", lambda r: "ended 0" in r, 60)
            expect("Regular End of File." in rows and not busy.flags()[0],
                   "the result on the user's screen", rows)
            return
        finally:
            busy.close()
    raise Failure("the encode ended three times before it could be held")


def reverse_rows(term):
    """The screen as rows of (character, reverse video, any colour) cells."""
    return [[(ch, reverse, colour) for ch, _, _, reverse, colour in row] for row in sgr_cells(term)]


def reversed_labels(term):
    cells = reverse_rows(term)
    return [label for label, column in MENU_LABELS
            if all(reverse for _, reverse, _ in cells[19][column - 1:column - 1 + len(label)])]


def case_monochrome(term, workdir):
    """A terminal without colours: the grid in the monochrome scheme, the
    highlight and the picker's bar in reverse video, no colour at all."""
    with open(os.path.join(workdir, "notes.txt"), "w") as f:
        f.write("notes\n")
    start(term)
    term.type_line("./ruvo")
    rows = term.wait_until("the title and the menu bar",
                           lambda r: shows(r, 10, 5, TITLE) and shows(r, 54, 20, "QUIT") and
                           main_window_drawn(r), 20)
    expect_main_window(rows)
    for label, column in MENU_LABELS:
        expect(shows(rows, column, 20, label), f"{label} at column {column} of row 20", rows)
    term.wait_until("ENCODE in reverse video", lambda r: reversed_labels(term) == ["ENCODE"], 10)
    term.press("d")
    term.wait_until("DECODE in reverse video", lambda r: reversed_labels(term) == ["DECODE"], 10)
    expect(not any(colour for row in reverse_rows(term) for _, _, colour in row),
           "no colour is drawn", term.rows())

    term.press("Enter")
    rows = term.wait_until("the file picker", lambda r: shows(r, 12, 4, "┌") and
                           "bytes free" in r[15], 10)
    bar = reverse_rows(term)[4][12:43]
    expect("".join(ch for ch, _, _ in bar).startswith(entry_label("..")) and
           all(reverse for _, reverse, _ in bar), "the bar on the first entry in reverse video",
           rows)
    expect(not any(reverse for _, reverse, _ in reverse_rows(term)[5][12:43]),
           "the next entry in normal video", rows)
    term.press("Escape")
    term.wait_until("the menu", lambda r: "bytes free" not in "".join(r), 10)
    # QUIT shows in reverse video here, not in the colours the helper waits for.
    term.press("q")
    term.press("Enter")
    wait_user_screen_back(term)
    expect_status_zero(term)


def case_c_locale(term, workdir):
    """A locale that is not UTF-8: every frame in ASCII, and nothing on the
    screen outside ASCII."""
    with open(os.path.join(workdir, "text.txt"), "w") as f:
        f.write("a line of text\n" * 400)
    start(term)
    term.type_line("./ruvo")
    rows = term.wait_until("the menu", lambda r: shows(r, 10, 5, TITLE) and
                           shows(r, 54, 20, "QUIT"), 20)
    for column, row, frame in [(5, 2, "+" + "=" * 57 + "+"), (5, 20, "|"), (63, 20, "|"),
                               (5, 22, "+" + "=" * 57 + "+")]:
        expect(shows(rows, column, row, frame), f"the main window's {frame[:2]!r} at {column},{row}",
               rows)
    term.press("s")
    term.press("Enter")
    rows = term.wait_until("the file picker", lambda r: shows(r, 12, 4, "+" + "-" * 31 + "+") and
                           "bytes free" in r[15], 10)
    expect(shows(rows, 12, 5, "|") and shows(rows, 44, 5, "|") and
           shows(rows, 12, 15, "+" + "-" * 31 + "+"), "the list box in ASCII", rows)
    pick(term, "text.txt", "+")
    rows = term.wait_until("the block-size dialog", lambda r: shows(r, 22, 10, "Size =  "), 10)
    expect(shows(rows, 15, 12, " ^ more - v less - < fine > "), "the dialog's keys in ASCII", rows)
    expect(shows(rows, 14, 11, "+" + "-" * 28 + "+"), "the dialog's separator in ASCII", rows)
    expect(all(line.isascii() for line in rows), "nothing but ASCII on the screen", rows)
    term.press("Escape")
    term.wait_until("the menu again", lambda r: "Size =" not in "".join(r) and
                    shows(r, 10, 5, TITLE), 10)
    quit_from_menu(term)


# However the program is ended, the terminal is the user's again: off the
# alternate screen, the cursor showing, and its modes as they were. The
# shell around the program is sh, which, unlike an interactive bash, puts
# back no terminal mode of its own.
ENDINGS = [("Ctrl+C", "C-c", None, 130), ("Ctrl+\\", "C-\\", None, 131),
           ("kill", None, signal.SIGTERM, 143), ("hang-up", None, signal.SIGHUP, 129),
           ("crash", None, signal.SIGSEGV, 139)]


def case_endings(ruvo, workdir):
    os.symlink(ruvo, os.path.join(workdir, "ruvo"))
    script = ("trap : INT QUIT; echo before-ruvo; ./ruvo; echo ended $?; "
              "stty -a | tr ' ;' '\\n\\n' | grep -x -e echo -e -echo -e icanon -e -icanon; "
              "exec sleep 600")
    # A sanitizer's handler for SIGSEGV, which would report the crash and
    # exit, gives way to the program's own.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "handle_segv=0"]))
    for name, key, sig, status in ENDINGS:
        term = Terminal(workdir, env={"ASAN_OPTIONS": asan}, command=("sh", "-c", script))
        try:
            term.wait_until("the menu", lambda r: shows(r, 54, 20, "QUIT"), 20)
            if key:
                term.press(key)
            else:
                os.kill(term.program_pid(), sig)
            rows = term.wait_until(f"the end by {name}",
                                   lambda r: any(line.startswith("ended") for line in r), 10)
            # stty names icanon before echo: both must be on the screen.
            rows = term.wait_until("the terminal's modes",
                                   lambda r: ("icanon" in r or "-icanon" in r) and
                                   ("echo" in r or "-echo" in r), 10)
            expect(f"ended {status}" in rows, f"{name}: the program died of its signal", rows)
            expect("echo" in rows and "icanon" in rows and "-echo" not in rows and
                   "-icanon" not in rows, f"{name}: the terminal echoes and reads lines", rows)
            alternate, cursor = term.flags()
            expect(not alternate and cursor, f"{name}: off the alternate screen, the cursor shown",
                   rows)
            expect(not any("╒" in line or "QUIT" in line for line in rows),
                   f"{name}: no piece of the grid is left", rows)
        finally:
            term.close()


CASES = {"help": case_help, "encode": case_encode, "redirected": case_redirected,
         "menu": run_menu_case, "menu_recovery": case_menu_recovery, "combine": case_combine, "resize": case_resize,
         "monochrome": case_monochrome, "c_locale": case_c_locale, "long_names": case_long_names}
# What the pane's shell gets besides the harness's own settings.
CASE_ENV = {"monochrome": {"TERM": "xterm-mono"}, "c_locale": {"LC_ALL": "C"}}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in list(CASES) + ["headless", "endings"]:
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
            if case == "endings":
                case_endings(ruvo, workdir)
                return 0
            os.symlink(ruvo, os.path.join(workdir, "ruvo"))
            term = Terminal(workdir, env=CASE_ENV.get(case))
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

#!/usr/bin/env python3
"""Captures the interactive program's screens, as text, from the real ruvo
running on an 80x25 terminal inside tmux, for the README.

    capture_screens.py [RUVO]          writes docs/screens/*.txt and the
                                       README's copies of them
    capture_screens.py --check [RUVO]  captures again and fails when the
                                       files or the README differ

RUVO defaults to build/release/src/shell/ruvo. The check exits 77 (skipped)
when tmux is not installed.
"""

import calendar
import difflib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_e2e import Failure, Terminal, shows  # noqa: E402

SKIP = 77
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCREENS = os.path.join(ROOT, "docs", "screens")
README = os.path.join(ROOT, "README.md")
NAMES = ["menu", "picker"]

# Every file of the demonstration directory is dated so, in UTC, which the
# program is told to use as its local time: the listing then reads the same
# wherever and whenever it is captured.
STAMP = calendar.timegm((2024, 5, 15, 12, 30, 0))
# The free space of the disk changes from one run to the next; the captures
# show this figure in its place, in the field the program draws it in.
FREE_SPACE_TEXT = "52428800000 bytes free"
FREE_SPACE = re.compile(r"^(.{11})\d+ bytes free *")
FREE_SPACE_FIELD = 40  # the columns of the free-space line, 12 to 51


def make_demo(base, ruvo):
    """A directory like one a user would have: a photo, its encoded text and
    its parts, a text file and a subdirectory. The contents come from a fixed
    seed, so that the sizes stay the same."""
    demo = os.path.join(base, "demo")
    os.mkdir(demo)
    os.mkdir(os.path.join(demo, "letters"))
    rng = random.Random(5)
    with open(os.path.join(demo, "holiday.jpg"), "wb") as f:
        f.write(rng.randbytes(48213))
    with open(os.path.join(demo, "notes.txt"), "w") as f:
        f.write("Pass the photo on to the club's mailbox on Friday.\n" * 12)
    # The encoded text and the parts carry the date of what they were made
    # from, which is set first, so that their sizes stay the same too.
    for args in (["-e", "holiday.jpg"], ["-s", "holiday.RVO", "22000"]):
        os.utime(os.path.join(demo, args[1]), (STAMP, STAMP))
        subprocess.run([ruvo, *args], cwd=demo, stdin=subprocess.DEVNULL, check=True,
                       capture_output=True, timeout=30)
    for name in os.listdir(demo) + [os.curdir]:
        os.utime(os.path.join(demo, name), (STAMP, STAMP))
    # The list's ".." entry shows the date of the directory above.
    os.utime(base, (STAMP, STAMP))
    return demo


def steady(rows):
    """The screen with the free-space figure put in its fixed form."""
    out = []
    for row in rows:
        match = FREE_SPACE.match(row)
        if match:
            field = FREE_SPACE_TEXT.ljust(FREE_SPACE_FIELD)
            row = match.group(1) + field + row[len(match.group(1)) + FREE_SPACE_FIELD:]
        out.append(row.rstrip())
    # The rows below the main window's shadow are blank.
    while out and not out[-1]:
        out.pop()
    return "\n".join(out) + "\n"


def capture(ruvo):
    """The screens, by name, as the program draws them now."""
    with tempfile.TemporaryDirectory(prefix="ruvo-screens-") as base:
        demo = make_demo(base, ruvo)
        term = Terminal(demo, env={"TZ": "UTC", "LC_ALL": "C.UTF-8"})
        try:
            term.wait_until("the shell's prompt", lambda r: r[0].startswith("$"), 10)
            term.type_line(ruvo)
            screens = {}
            screens["menu"] = steady(term.wait_until(
                "the menu", lambda r: shows(r, 54, 20, "QUIT") and shows(r, 18, 16, "ruvo"), 20))
            term.press("Enter")
            screens["picker"] = steady(term.wait_until(
                "the file picker",
                lambda r: "bytes free" in r[15] and "notes    txt" in "".join(r), 20))
            term.press("Escape")
            term.wait_until("the menu again", lambda r: "bytes free" not in "".join(r), 10)
            term.press("q")
            term.press("Enter")
        finally:
            term.close()
    return screens


def readme_block(name, text):
    return f"<!-- screen: {name} -->\n```text\n{text}```\n<!-- end of screen -->"


BLOCK = re.compile(r"<!-- screen: (\w+) -->\n```text\n.*?```\n<!-- end of screen -->", re.S)


def with_screens(readme, screens):
    return BLOCK.sub(lambda m: readme_block(m.group(1), screens.get(m.group(1), "")), readme)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    ruvo = os.path.abspath(args[0] if args else os.path.join(ROOT, "build", "release", "src",
                                                             "shell", "ruvo"))
    if shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        return SKIP if check else 1
    os.environ["LC_ALL"] = "C.UTF-8"
    try:
        screens = capture(ruvo)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    with open(README, encoding="utf-8") as f:
        readme = f.read()
    if not check:
        os.makedirs(SCREENS, exist_ok=True)
        for name in NAMES:
            with open(os.path.join(SCREENS, f"{name}.txt"), "w", encoding="utf-8") as f:
                f.write(screens[name])
        with open(README, "w", encoding="utf-8") as f:
            f.write(with_screens(readme, screens))
        print(f"wrote {', '.join(NAMES)} to {SCREENS} and README.md")
        return 0

    differences = []
    for name in NAMES:
        path = os.path.join(SCREENS, f"{name}.txt")
        stored = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if stored != screens[name]:
            differences += difflib.unified_diff(stored.splitlines(), screens[name].splitlines(),
                                                path, "the program now", lineterm="")
        if readme_block(name, screens[name]) not in readme:
            differences.append(f"README.md: the {name} screen is not the one captured now")
    if differences:
        print("\n".join(differences), file=sys.stderr)
        print("run tests/e2e/capture_screens.py to bring them up to date", file=sys.stderr)
        return 1
    print("the captured screens match docs/screens and README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

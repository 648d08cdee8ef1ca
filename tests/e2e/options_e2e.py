#!/usr/bin/env python3
"""The options of a run through the real program without a terminal.

    options_e2e.py RUVO

-p and --output-dir, -n, -o FILE and -o - (with -d, -cd and -e), -e - with
--name, -q, -v and block sizes with suffixes, each given before the
operation and again after its files, where both must mean the same; and
their errors: a missing output directory, -o with two different texts,
-e - without --name, a bad size suffix. Each row checks the exit status,
standard output and standard error, and every file the run leaves, in the
current directory and in the output directory.
"""

import os
import shutil
import subprocess
import sys
import tempfile

PAYLOAD = bytes(range(256)) * 12
OTHER = b"another file, another text\n" * 20
OK = b"Regular End of File,\nChecksum OK!\n"
# Every input has this date and time, so that a text encoded in one run is
# byte for byte that of another.
STAMP = 1715776200


class Holding:
    """A file expected to hold these bytes among others (a part's body)."""

    def __init__(self, body):
        self.body = body


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def files_under(root):
    """Every file below root, by its path from root, with its bytes."""
    found = {}
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            found[os.path.relpath(path, root)] = read(path)
    return found


class Program:
    def __init__(self, ruvo, root):
        self.ruvo = ruvo
        self.root = root
        self.runs = 0

    def run(self, cwd, args, stdin=b""):
        result = subprocess.run([self.ruvo, *args], input=stdin, capture_output=True, cwd=cwd,
                                timeout=120, start_new_session=True)
        return result.returncode, result.stdout, result.stderr

    def fresh(self, inputs):
        self.runs += 1
        d = os.path.join(self.root, f"run{self.runs}")
        os.mkdir(d)
        for name, data in inputs.items():
            if data is None:
                os.mkdir(os.path.join(d, name))
            else:
                write(os.path.join(d, name), data)
                os.utime(os.path.join(d, name), (STAMP, STAMP))
        return d


def made_inputs(program):
    """Encoded texts and parts made by the program itself: a.bin's text, a
    text of b.bin, both in one mailbox, and the parts of a.bin's text."""
    d = program.fresh({"a.bin": PAYLOAD, "b.bin": OTHER})
    program.run(d, ["-e", "a.bin", "b.bin"])
    text_a = read(os.path.join(d, "a.RVO"))
    text_b = read(os.path.join(d, "b.RVO"))
    program.run(d, ["-s", "a.RVO", "1k"])
    parts = {name: read(os.path.join(d, name)) for name in sorted(os.listdir(d))
             if name.startswith("a.0")}
    return text_a, text_b, parts


def cases(text_a, text_b, parts):
    """(what, inputs, run options, operation words, stdin, status, stdout,
    stderr or a part of it, files the run adds or changes)."""
    mail = {"MAIL": b"From: someone\n\n" + text_a}
    two = {"TWO": text_a + b"\n" + text_b}
    with_dir = {**mail, "out": None}
    part_names = sorted(parts)
    yield ("-p writes in DIR", with_dir, ["-p", "out"], ["-d", "MAIL"], b"", 0, OK, b"",
           {"out/a.bin": PAYLOAD})
    yield ("--output-dir writes in DIR", with_dir, ["--output-dir", "out"], ["-d", "MAIL"], b"",
           0, OK, b"", {"out/a.bin": PAYLOAD})
    yield ("-p with split and recovery parts", {"a.bin": PAYLOAD, "out": None}, ["-p", "out"],
           ["-sb", "a.bin", "1k", "-r", "1"], b"", 0, None, b"",
           {"out/a.001": None, "out/a.002": None, "out/a.003": None, "out/a.R01": None})
    yield ("-p of a missing directory", mail, ["-p", "nowhere"], ["-d", "MAIL"], b"", 1, b"",
           b"ruvo: no output can be made in nowhere: there is no such directory\n", {})
    yield ("-p of a file", mail, ["-p", "MAIL"], ["-d", "MAIL"], b"", 1, b"",
           b"ruvo: no output can be made in MAIL: it is not a directory\n", {})
    existing = {**mail, "a.bin": b"kept as it was"}
    kept = OK + b"Kept the existing a.bin; this output is a.bin.1\n"
    yield ("-n keeps a verified output beside", existing, ["-n"], ["-d", "MAIL"], b"", 0, kept,
           b"", {"a.bin.1": PAYLOAD})
    yield ("-q prints only what was kept", existing, ["-q", "-n"], ["-d", "MAIL"], b"", 0,
           b"Kept the existing a.bin; this output is a.bin.1\n", b"", {"a.bin.1": PAYLOAD})
    yield ("-q prints nothing for a success", mail, ["-q"], ["-d", "MAIL"], b"", 0, b"", b"",
           {"a.bin": PAYLOAD})
    yield ("-q still prints a failure", {"CUT": text_a[:len(text_a) // 2]}, ["-q"],
           ["-d", "CUT"], b"", 1, b"Warning!!! Input file is truncate.\n\n", b"",
           {"a.bin": None})
    yield ("-v names the output", mail, ["-v"], ["-d", "MAIL"], b"", 0, b"Wrote a.bin\n" + OK,
           b"", {"a.bin": PAYLOAD})
    yield ("-v names the joined and the decoded", parts, ["-v"], ["-cd", *part_names], b"", 0,
           b"Wrote a.RVO\nRegular End of Combine.\nWrote a.bin\n" + OK, b"",
           {"a.RVO": text_a, "a.bin": PAYLOAD})
    yield ("-o FILE takes the text", mail, ["-o", "x.dat"], ["-d", "MAIL"], b"", 0, OK, b"",
           {"x.dat": PAYLOAD})
    yield ("-o - writes standard output", mail, ["-o", "-"], ["-d", "MAIL"], b"", 0, PAYLOAD, OK,
           {})
    yield ("-o with two different texts", two, ["-o", "x.dat"], ["-d", "TWO"], b"", 1,
           OK + b"Another text, b.bin, not written: -o takes one\n", b"", {"x.dat": PAYLOAD})
    yield ("-o with the same text twice", {"TWICE": text_a + b"\n" + text_a}, ["-o", "x.dat"],
           ["-d", "TWICE"], b"", 0, OK + OK, b"", {"x.dat": PAYLOAD})
    yield ("-o - after -cd", parts, ["-o", "-"], ["-cd", *part_names], b"", 0, PAYLOAD,
           b"Regular End of Combine.\n" + OK, {"a.RVO": text_a})
    yield ("-e FILE -o -", {"a.bin": PAYLOAD}, ["-o", "-"], ["-e", "a.bin"], b"", 0, text_a,
           b"Regular End of File.\n", {})
    yield ("-e FILE -o OUT", {"a.bin": PAYLOAD}, ["-o", "T.RVO"], ["-e", "a.bin"], b"", 0,
           b"Regular End of File.\n", b"", {"T.RVO": text_a})
    yield ("-e - --name", {}, ["--name", "photo.jpg"], ["-e", "-"], PAYLOAD, 0,
           b"startruvo photo.jpg 3072 2\r\n", b"Regular End of File.\n", {})
    yield ("-e - without --name", {}, ["-q"], ["-e", "-"], PAYLOAD, 2, b"",
           b"ruvo: -e - needs --name NAME", {})
    yield ("a block size in KiB", {"a.bin": PAYLOAD}, ["-q"], ["-sb", "a.bin", "1k"], b"", 0,
           b"", b"", {"a.001": Holding(PAYLOAD[:1024]), "a.002": Holding(PAYLOAD[1024:2048]),
                      "a.003": Holding(PAYLOAD[2048:])})
    yield ("a bad size suffix", {"a.bin": PAYLOAD}, ["-q"], ["-s", "a.bin", "10x"], b"", 2, b"",
           b"ruvo: 10x is no block size", {})
    yield ("a size beyond 31 bits", {"a.bin": PAYLOAD}, ["-n"], ["-s", "a.bin", "2G"], b"", 2,
           b"", b"ruvo: 2G is no block size", {})
    yield ("-o with a split", {"a.bin": PAYLOAD}, ["-o", "x"], ["-s", "a.bin", "1k"], b"", 2, b"",
           b"ruvo: -o goes with -e, -d or -cd", {})


def check_run(program, case, args):
    """The problems of one run of a case, with these arguments."""
    _, inputs, _, _, stdin, status, stdout, stderr, changed = case
    d = program.fresh(inputs)
    before = files_under(d)
    got_status, got_out, got_err = program.run(d, args, stdin)
    problems = []
    if got_status != status:
        problems.append(f"exit status {got_status}, expected {status}")
    # An encode to standard output is checked by its header line.
    if stdout is not None and not (got_out == stdout or
                                   (stdout.endswith(b"2\r\n") and got_out.startswith(stdout))):
        problems.append(f"stdout {got_out[:200]!r}, expected {stdout[:200]!r}")
    if stderr not in got_err or (stderr == b"" and got_err != b""):
        problems.append(f"stderr {got_err[:300]!r}, expected {stderr!r}")
    after = files_under(d)
    added = {name: data for name, data in after.items() if before.get(name) != data}
    if set(added) != set(changed):
        problems.append(f"files written {sorted(added)}, expected {sorted(changed)}")
    for name, data in changed.items():
        if isinstance(data, Holding):
            if data.body not in added.get(name, b""):
                problems.append(f"{name} does not hold its body")
        elif data is not None and added.get(name) != data:
            problems.append(f"{name} holds other bytes")
    if not problems and args[-2:] == ["-e", "-"] and status == 0:
        # What was read from standard input decodes to what was sent.
        write(os.path.join(d, "TEXT"), got_out)
        program.run(d, ["-d", "TEXT"])
        if read(os.path.join(d, "photo.jpg")) != PAYLOAD:
            problems.append("the text from standard input decodes to other bytes")
    shutil.rmtree(d)
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    failures = 0
    with tempfile.TemporaryDirectory(prefix="ruvo-options-") as root:
        program = Program(os.path.abspath(sys.argv[1]), root)
        text_a, text_b, parts = made_inputs(program)
        if len(parts) < 2:
            print(f"FAIL the parts to join were made: {sorted(parts)}")
            return 1
        for case in cases(text_a, text_b, parts):
            what, _, options, words = case[:4]
            # The options before the operation, and after its files.
            for place, args in (("before", options + words), ("after", words + options)):
                problems = check_run(program, case, args)
                print(("ok   " if not problems else "FAIL ") + f"{what} ({place}: "
                      f"ruvo {' '.join(args)})")
                for problem in problems:
                    print("       " + problem)
                failures += bool(problems)
        # After "--" an option is a file.
        d = program.fresh({})
        status, out, _ = program.run(d, ["-d", "--", "-q"])
        ok = status == 1 and out == b"Can't open -q\n"
        print(("ok   " if ok else "FAIL ") + "after -- an option is a file name")
        failures += not ok
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The command line as scripts and shells use it, through the real program
without a terminal.

    scripts_e2e.py RUVO

Exit statuses, several files with one missing, standard input from a pipe,
combine over shuffled mailboxes that hold two complete sets and an
incomplete one, -cd, and -c / -cy after a forced checksum error. Each row
checks standard output byte for byte, the exit status, and the files that
the run leaves.
"""

import os
import random
import subprocess
import sys
import tempfile

MAIL = b"From: Anna\r\nSubject: parts\r\n\r\nHere they are.\r\n\r\n"


def run(ruvo, cwd, args, stdin=b""):
    result = subprocess.run([ruvo, *args], input=stdin, capture_output=True, cwd=cwd,
                            timeout=120, start_new_session=True)
    return result.stdout, result.returncode, result.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    ruvo = os.path.abspath(sys.argv[1])
    failures = []
    checks = 0

    def check(what, ok, detail=""):
        nonlocal checks
        checks += 1
        print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": {detail}"))
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="ruvo-scripts-") as root:
        src = os.path.join(root, "src")
        os.mkdir(src)
        rng = random.Random(3)
        originals = {}
        # Three encoded texts; X and Y are split into parts, Z too but one
        # of its parts is lost.
        for name in ("X.BIN", "Y.BIN", "Z.BIN"):
            data = bytes(rng.randrange(256) for _ in range(5000))
            originals[name] = data
            write(os.path.join(src, name), data)
            out, status, _ = run(ruvo, src, ["-e", name])
            check(f"encode {name}", (out, status) == (b"Regular End of File.\n", 0), out)
            out, status, _ = run(ruvo, src, ["-s", name[0] + ".RVO", "1500"])
            check(f"split {name}", (out, status) == (b"Regular End of Split\n", 0), out)
        parts = sorted(n for n in os.listdir(src) if n[2:].isdigit())
        parts.remove("Z.002")
        rng.shuffle(parts)
        boxes = [MAIL, MAIL, MAIL]
        for i, part in enumerate(parts):
            boxes[i % 3] += read(os.path.join(src, part)) + MAIL
        work = os.path.join(root, "work")
        os.mkdir(work)
        for i, box in enumerate(boxes):
            write(os.path.join(work, f"box{i}"), box)
        message = MAIL + read(os.path.join(src, "X.RVO")) + b"\r\n73\r\n"
        write(os.path.join(work, "msg"), message)
        bad = message.replace(b"endruvo -", b"endruvo 1").replace(b"endruvo 1", b"endruvo 12", 1)
        if bad == message:
            bad = message.replace(b"endruvo ", b"endruvo 7", 1)
        write(os.path.join(work, "bad"), bad)
        ok_lines = b"Regular End of File,\nChecksum OK!\n"

        def in_fresh(name):
            d = os.path.join(root, name)
            os.mkdir(d)
            return d

        # Decode: statuses, several files, standard input.
        d = in_fresh("decode")
        out, status, _ = run(ruvo, d, ["-d", "../work/msg"])
        check("decode of a mail", (out, status) == (ok_lines, 0), (out, status))
        check("decode gives the file back", read(os.path.join(d, "X.BIN")) == originals["X.BIN"])
        out, status, _ = run(ruvo, d, ["-d", "../work/bad"])
        check("bad checksum is status 1",
              status == 1 and b"Warning! Bad checksum. File MAY BE corrupted!" in out, (out, status))
        check("the good file is kept", read(os.path.join(d, "X.BIN")) == originals["X.BIN"])
        out, status, _ = run(ruvo, d, ["-d", "../work/msg", "nope", "../work/msg"])
        check("several files, one missing",
              (out, status) == (b"==> ../work/msg <==\n" + ok_lines + b"==> nope <==\n"
                                b"Can't open nope\n==> ../work/msg <==\n" + ok_lines, 1),
              (out, status))
        out, status, _ = run(ruvo, d, ["-d", "-"], stdin=message)
        check("decode from a pipe", (out, status) == (ok_lines, 0), (out, status))
        out, status, err = run(ruvo, d, ["-e", "-"])
        check("encode of standard input is refused", status == 2 and out == b"" and err != b"",
              (out, status, err))

        # Combine over shuffled mailboxes: two sets joined, one reported.
        d = in_fresh("combine")
        out, status, _ = run(ruvo, d, ["-c", "../work/box0", "../work/box1", "../work/box2"])
        lines = out.decode().splitlines()
        check("combine joins two sets and reports the third",
              status == 1 and lines.count("Regular End of Combine.") == 2 and
              any(line.startswith("Found only ") and line.endswith(" of Z.RVO") for line in lines)
              and "Missing part: 2" in lines, out)
        for name in ("X", "Y"):
            check(f"{name}.RVO joined byte for byte",
                  read(os.path.join(d, name + ".RVO")) == read(os.path.join(src, name + ".RVO")))
        check("nothing joined of the incomplete set", not os.path.exists(os.path.join(d, "Z.RVO")))
        d = in_fresh("combine-decode")
        out, status, _ = run(ruvo, d, ["-cd", "../work/box0", "../work/box1", "../work/box2"])
        check("-cd decodes each joined text",
              out.count(b"Regular End of Combine.\n" + ok_lines) == 2 and status == 1, out)
        for name in ("X.BIN", "Y.BIN"):
            check(f"-cd gives {name} back", read(os.path.join(d, name)) == originals[name])
        d = in_fresh("combine-stdin")
        out, status, _ = run(ruvo, d, ["-c", "-", "../src/X.001"], stdin=boxes[0] + boxes[1] +
                             boxes[2])
        check("combine from a pipe", status == 1 and out.count(b"Regular End of Combine.") == 2,
              out)
        check("standard input leaves no file", sorted(os.listdir(d)) == ["X.RVO", "Y.RVO"],
              os.listdir(d))

        # A checksum error: no answers no without a terminal, -cy goes on.
        damaged = read(os.path.join(src, "X.002"))
        at = damaged.index(b"\r\n") + 10
        damaged = damaged[:at] + bytes([damaged[at] ^ 1]) + damaged[at + 1:]
        for option, whole in (("-c", False), ("-cy", True)):
            d = in_fresh("checksum" + option)
            write(os.path.join(d, "X.RVO"), b"the good X.RVO")
            write(os.path.join(root, "X.002.damaged"), damaged)
            others = sorted(f"../src/{n}" for n in os.listdir(src)
                            if n.startswith("X.0") and n != "X.002")
            out, status, err = run(ruvo, d, [option, "../X.002.damaged", *others])
            check(f"{option} after a checksum error",
                  status == 1 and out.startswith(b"        End of Combine.\n") and
                  b"Kept the existing X.RVO; this output is X.RVO.1\n" in out and
                  # Without -cy the question is asked, in a box that goes to
                  # standard error, and answered no.
                  (whole or b"Checksum error in part 2" in err), (out, status, err))
            check(f"{option} keeps the good file", read(os.path.join(d, "X.RVO")) == b"the good X.RVO")
            joined = read(os.path.join(d, "X.RVO.1"))
            check(f"{option} joins {'every' if whole else 'no further'} part",
                  (len(joined) == len(read(os.path.join(src, "X.RVO")))) == whole, len(joined))

        # Parts of two splits of one text, made with different block sizes
        # but the same count, carry the same name, count and date: part 1
        # of one with the other parts of the other is no join.
        text = read(os.path.join(src, "Y.RVO"))
        # Every copy keeps the original's date, as one file split twice
        # would: copies written across a two-second step would otherwise
        # carry different dates and make different sets.
        stamp = os.stat(os.path.join(src, "Y.RVO")).st_mtime_ns
        for option in ("-s", "-sb"):
            splits = {}
            for size in range(1500, 2500, 50):
                d = os.path.join(root, f"split{option}{size}")
                os.mkdir(d)
                write(os.path.join(d, "Y.RVO"), text)
                os.utime(os.path.join(d, "Y.RVO"), ns=(stamp, stamp))
                out, status, _ = run(ruvo, d, [option, "Y.RVO", str(size)])
                count = len([n for n in os.listdir(d) if n[2:].isdigit()])
                splits.setdefault(count, []).append(d)
            pair = next(ds for ds in splits.values() if len(ds) >= 2)
            count = len([n for n in os.listdir(pair[0]) if n[2:].isdigit()])
            d = in_fresh("mixed" + option)
            write(os.path.join(d, "Y.RVO"), b"the good Y.RVO")
            mixed = [os.path.join(pair[0], "Y.001")] + [os.path.join(pair[1], "Y.%03d" % k)
                                                         for k in range(2, count + 1)]
            out, status, _ = run(ruvo, d, ["-c", *mixed])
            not_one = b"The parts do not make one text: parts of different splits?\n"
            if option == "-s":
                expected = (b"        End of Combine.\n" + not_one +
                            b"Kept the existing Y.RVO; this output is Y.RVO.1\n")
                left = ["Y.RVO", "Y.RVO.1"]
            else:
                expected = not_one + b"        End of Combine.\n"
                left = ["Y.RVO"]
            check(f"{option} parts of two splits are no join", (out, status) == (expected, 1),
                  (out, status))
            check(f"{option} mixed parts keep the good file",
                  read(os.path.join(d, "Y.RVO")) == b"the good Y.RVO" and
                  sorted(os.listdir(d)) == left, os.listdir(d))
            out, status, _ = run(ruvo, in_fresh("whole" + option),
                                 ["-c", *[os.path.join(pair[1], "Y.%03d" % k)
                                          for k in range(1, count + 1)]])
            check(f"{option} one split's parts still join",
                  (out, status) == (b"Regular End of Combine.\n", 0), (out, status))

        # The conventional options and a refused block size.
        out, status, _ = run(ruvo, root, ["--version"])
        check("--version", (out, status) == (b"ruvo 5.0\n", 0), out)
        out, status, _ = run(ruvo, root, ["--help"])
        check("--help", status == 0 and out.startswith(b"Usage: ruvo"), out)
        out, status, _ = run(ruvo, root, ["-sb", "src/X.RVO", "0"])
        check("a refused block size is status 1",
              (out, status) == (b"Block Size Not Valid:  Check command line.\n", 1), out)

    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

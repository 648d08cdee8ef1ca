#!/usr/bin/env python3
"""One run never replaces what it wrote or must still read, through the real
program without a terminal.

    run_outputs_e2e.py RUVO

Two inputs of one stem encoded in one run, a mailbox with two different
texts of one name and one with the same text twice, a combine whose first
join bears the name of the second input, a file named later on the command
line, and an encode into its own input. Each row checks standard output
byte for byte, the exit status, and the files that the run leaves.
"""

import os
import subprocess
import sys
import tempfile
import zlib


def run(ruvo, cwd, args):
    result = subprocess.run([ruvo, *args], capture_output=True, cwd=cwd, timeout=120,
                            start_new_session=True)
    return result.stdout, result.returncode


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def parts_of(name, pieces):
    """The parts of a file of this name, as split writes them."""
    text = b""
    for n, body in enumerate(pieces, 1):
        # The parts' checksum: CRC-32 from 0, without the final inversion.
        crc = zlib.crc32(body, 0xFFFFFFFF) ^ 0xFFFFFFFF
        crc = crc - (1 << 32) if crc >= 1 << 31 else crc
        lines = b"%d of %d of file %s" % (n, len(pieces), name)
        text += (b"Re: parts\r\n_begin_of_part_ " + lines + b"\r\n" + body +
                 b"_end_of_part_ " + lines + b" 2 %d 380593088\r\n" % crc)
    return text


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    ruvo = os.path.abspath(sys.argv[1])
    failures = []

    def check(what, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": {detail}"))
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="ruvo-run-outputs-") as root:
        def fresh(name):
            d = os.path.join(root, name)
            os.mkdir(d)
            return d

        # Two different texts that both carry the name r.txt.
        texts = []
        for i, data in enumerate((b"the first r.txt\n", b"the second r.txt, longer\n")):
            d = fresh(f"text{i}")
            write(os.path.join(d, "r.txt"), data)
            run(ruvo, d, ["-e", "r.txt"])
            texts.append(read(os.path.join(d, "r.RVO")))
        ok = b"Regular End of File,\nChecksum OK!\n"

        d = fresh("encode")
        write(os.path.join(d, "photo.jpg"), b"jpeg bytes")
        write(os.path.join(d, "photo.png"), b"png bytes")
        out, status = run(ruvo, d, ["-e", "photo.jpg", "photo.png"])
        check("two inputs of one stem",
              (out, status) == (b"==> photo.jpg <==\nRegular End of File.\n"
                                b"==> photo.png <==\nRegular End of File.\n"
                                b"Kept the existing photo.RVO; this output is photo.RVO.1\n", 0),
              (out, status))
        check("each encoding kept",
              read(os.path.join(d, "photo.RVO")).startswith(b"startruvo photo.jpg ") and
              read(os.path.join(d, "photo.RVO.1")).startswith(b"startruvo photo.png "))

        d = fresh("decode")
        write(os.path.join(d, "BOX"), b"Mail\r\n" + texts[0] + b"\r\n" + texts[1])
        write(os.path.join(d, "RESENT"), texts[0] + b"\r\nResent:\r\n" + texts[0])
        out, status = run(ruvo, d, ["-d", "BOX"])
        check("two texts of one name",
              (out, status) == (ok + ok + b"Kept the existing r.txt; this output is r.txt.1\n", 0),
              (out, status))
        check("both texts decoded",
              read(os.path.join(d, "r.txt")) == b"the first r.txt\n" and
              read(os.path.join(d, "r.txt.1")) == b"the second r.txt, longer\n")
        os.remove(os.path.join(d, "r.txt"))
        os.remove(os.path.join(d, "r.txt.1"))
        out, status = run(ruvo, d, ["-d", "RESENT"])
        check("one text sent twice makes one file", (out, status) == (ok + ok, 0), (out, status))
        check("no second copy", sorted(os.listdir(d)) == ["BOX", "RESENT", "r.txt"],
              os.listdir(d))

        d = fresh("combine")
        box2 = parts_of(b"box2.txt", [b"joined ", b"box2"])
        write(os.path.join(d, "box1.txt"), box2)
        other = parts_of(b"J.TXT", [b"the ", b"J set"])
        write(os.path.join(d, "box2.txt"), other)
        out, status = run(ruvo, d, ["-c", "box1.txt", "box2.txt"])
        check("a join never replaces an input still to read",
              (out, status) == (b"Regular End of Combine.\n"
                                b"Kept the existing box2.txt; this output is box2.txt.1\n"
                                b"Regular End of Combine.\n", 0), (out, status))
        check("box2.txt stays whole and its set is joined",
              read(os.path.join(d, "box2.txt")) == other and
              read(os.path.join(d, "box2.txt.1")) == b"joined box2" and
              read(os.path.join(d, "J.TXT")) == b"the J set")

        d = fresh("named-later")
        write(os.path.join(d, "X.TXT"), b"x text")
        write(os.path.join(d, "X.RVO"), b"named later")
        out, status = run(ruvo, d, ["-e", "X.TXT", "X.RVO"])
        check("a file named later is not replaced",
              (out, status) == (b"==> X.TXT <==\nRegular End of File.\n"
                                b"Kept the existing X.RVO; this output is X.RVO.1\n"
                                b"==> X.RVO <==\nCan't open X.RVO\n"
                                b"The output would replace its input.\n", 1), (out, status))
        check("the file named later is whole", read(os.path.join(d, "X.RVO")) == b"named later")

        d = fresh("self")
        write(os.path.join(d, "a.RVO"), b"not yet encoded")
        out, status = run(ruvo, d, ["-e", "a.RVO"])
        check("an encode into its own input says why",
              (out, status) == (b"Can't open a.RVO\nThe output would replace its input.\n", 1),
              (out, status))

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

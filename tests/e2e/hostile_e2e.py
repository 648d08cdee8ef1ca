#!/usr/bin/env python3
"""Hostile input through the real program, without a terminal.

    hostile_e2e.py RUVO RUVO_COMBINE_BATCH [BIG_LINE_BYTES]

Encoded texts and parts whose headers name places outside the current
directory, ".", "..", nothing, control characters, over-long names; links
planted under output names; outputs that would replace their inputs; absurd
sizes and counts; a line of BIG_LINE_BYTES (2 GiB unless told) without a
line end; files of 100000 fake markers. Every run must end with the result
it must give and its exit status (0 for a verified success, 1 otherwise), write nothing outside the current directory,
follow no link, send no control character but the line end to standard
output or standard error, and stay within a bounded amount of memory.
Combine runs only from the menu; RUVO_COMBINE_BATCH runs the shell's
combine from a script.
"""

import hashlib
import os
import stat
import subprocess
import sys
import tempfile
import time

MEMORY_LIMIT_KB = 128 * 1024
# The results of a run that succeeded and was verified: exit status 0.
SUCCESSES = (b"Regular End of File.\n", b"Regular End of File,\nChecksum OK!\n",
             b"Regular End of Split\n", b"Regular End of Combine.\n")
PAYLOAD = b"The payload, with a line end.\r\n" + bytes(range(256)) * 3


class Failure(Exception):
    pass


# ---- The formats, written plainly.

def crc(data):
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (0xEDB88320 ^ (c >> 1)) if c & 1 else c >> 1
        table.append(c)
    c = 0
    for b in data:
        c = table[(c ^ b) & 0xFF] ^ (c >> 8)
    return c


def signed(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def encode_data(data):
    out = bytearray()
    state = {"column": 0, "position": 0, "remainder": 33}
    weight = [27, 9, 3, 1]

    def put(c):
        out.append(c)
        if state["column"] > 74:
            out.extend(b"\r\n")
            state["column"] = 0
        else:
            state["column"] += 1

    def emit(value, count, last):
        if count > 1:
            put(117 + count)
        state["remainder"] += (value % 3) * weight[state["position"]]
        put(33 + value // 3)
        if state["position"] == 3:
            put(state["remainder"])
            state["remainder"], state["position"] = 33, 0
        else:
            state["position"] += 1
        if last:
            while state["position"] <= 3:
                state["position"] += 1
                put(32)
            put(state["remainder"])

    i = 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i]:
            j += 1
        k = j - i
        while k > 9:
            emit(data[i], 9, False)
            k -= 9
        emit(data[i], k, j == len(data))
        i = j
    return bytes(out)


def encoded(name, data=PAYLOAD, size=None, version=b"2"):
    size = str(len(data)).encode() if size is None else size
    return (b"startruvo " + name + b" " + size + b" " + version + b"\r\n" + encode_data(data) +
            b"\r\nendruvo " + str(signed(crc(data))).encode() + b" 380593088\r\n")


def part(number, count, name, body):
    return (b"_begin_of_part_ %d of %d of file %s\r\n" % (number, count, name) + body +
            b"_end_of_part_ %d of %d of file %s 2 %d 380593088\r\n" % (number, count, name,
                                                                      signed(crc(body))))


def parts(name, data=PAYLOAD):
    half = len(data) // 2
    return part(1, 2, name, data[:half]), part(2, 2, name, data[half:])


# ---- The sandbox.

class Sandbox:
    def __init__(self, root, ruvo, combine):
        self.root = root
        self.ruvo = ruvo
        self.combine = combine
        self.cwd = os.path.join(root, "cwd")
        self.inputs = os.path.join(root, "in")
        self.outside = os.path.join(root, "outside")
        # An absolute directory a header may name; it must never come to be.
        self.absolute = os.path.join(root, "absolute")
        for d in (self.cwd, self.inputs, self.outside):
            os.mkdir(d)
        with open(os.path.join(self.outside, "target.txt"), "wb") as f:
            f.write(b"a file a link points to\n")
        self.runs = 0
        self.peak_kb = 0

    def reset_cwd(self):
        for name in os.listdir(self.cwd):
            path = os.path.join(self.cwd, name)
            if os.path.isdir(path) and not os.path.islink(path):
                raise Failure(f"a directory was made in the current directory: {name!r}")
            os.unlink(path)

    def snapshot(self):
        """Everything outside the current directory: links as links, files
        by size, time and (when small) contents."""
        tree = {}
        for base, dirs, files in os.walk(self.root):
            if os.path.abspath(base) == os.path.abspath(self.cwd):
                dirs[:] = []
                continue
            for name in dirs + files:
                path = os.path.join(base, name)
                st = os.lstat(path)
                if os.path.islink(path):
                    tree[path] = ("link", os.readlink(path))
                elif os.path.isdir(path):
                    tree[path] = ("dir",)
                else:
                    digest = None
                    if stat.S_ISREG(st.st_mode) and st.st_size < (1 << 24):
                        with open(path, "rb") as f:
                            digest = hashlib.sha256(f.read()).hexdigest()
                    tree[path] = ("file", st.st_size, st.st_mtime_ns, digest)
        return tree

    def write_input(self, name, data, where=None):
        path = os.path.join(where or self.inputs, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run(self, what, args, expected, files=None, combine=False, status=None):
        """Runs ruvo (or combine) in the current directory and checks what
        every run must keep, then that stdout is expected and that the
        current directory holds exactly files besides those there before:
        name -> its bytes, ... for a plain file of any contents, or None for
        anything of that name. The exit status is 0 for a success, 1 for
        anything else, unless status says otherwise."""
        before = self.snapshot()
        planted = set(os.listdir(self.cwd))
        command = [self.combine] + args if combine else [self.ruvo] + args
        started = time.monotonic()
        with open(os.devnull, "rb") as no_input, tempfile.TemporaryFile() as out, \
                tempfile.TemporaryFile() as err:
            process = subprocess.Popen(command, cwd=self.cwd, stdin=no_input, stdout=out,
                                       stderr=err, start_new_session=True)
            # The peak memory of the program itself, read while it runs: the
            # child's own accounting would count this script's memory too,
            # which it shares until it starts the program.
            peak = 0
            while process.poll() is None:
                peak = max(peak, peak_memory_kb(process.pid))
                time.sleep(0.005)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        self.runs += 1
        seconds = time.monotonic() - started
        self.peak_kb = max(self.peak_kb, peak)
        problems = []
        want = status if status is not None else 0 if expected in SUCCESSES else 1
        if process.returncode != want:
            problems.append(f"exit status {process.returncode}, expected {want}")
        if stdout != expected:
            problems.append(f"stdout {stdout[:300]!r}, expected {expected[:300]!r}")
        for stream, data in (("stdout", stdout), ("stderr", stderr)):
            bad = sorted({b for b in data if (b < 0x20 and b != 0x0A) or b == 0x7F})
            if bad:
                problems.append(f"control characters {bad} on {stream}")
        after = self.snapshot()
        if after != before:
            changed = sorted(set(after.items()) ^ set(before.items()))
            problems.append(f"written outside the current directory: {changed[:5]}")
        if os.path.lexists(self.absolute):
            problems.append("the absolute path of a header was created")
        present = set(os.listdir(self.cwd))
        leftovers = [n for n in present if ".ruvo-" in n]
        if leftovers:
            problems.append(f"temporaries left: {leftovers}")
        if files is not None:
            made = present - planted
            wanted = set(files) - planted
            if made != wanted:
                problems.append(f"new files {sorted(made)!r}, expected {sorted(wanted)!r}")
            for name, data in files.items():
                path = os.path.join(self.cwd, name)
                if not os.path.lexists(path):
                    problems.append(f"{name!r} missing")
                elif data is None:
                    continue
                elif os.path.islink(path):
                    problems.append(f"{name!r} is still a link")
                elif data is not ...:
                    with open(path, "rb") as f:
                        if f.read() != data:
                            problems.append(f"{name!r} has other contents")
        # Under a sanitizer memory is the sanitizer's, not the program's.
        if peak > MEMORY_LIMIT_KB and not os.environ.get("RUVO_SANITIZED"):
            problems.append(f"peak memory {peak} KB")
        status = "ok  " if not problems else "FAIL"
        print(f"{status} {what} ({seconds:.1f} s, {peak // 1024} MiB)")
        for problem in problems:
            print(f"       {problem}")
        self.reset_cwd()
        return not problems


def peak_memory_kb(pid):
    """The largest resident size a running process has had, 0 once it has
    ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def decoded_ok():
    return b"Regular End of File,\nChecksum OK!\n"


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    ruvo, combine = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    big_line = int(sys.argv[3]) if len(sys.argv) == 4 else 2 << 30
    results = []
    with tempfile.TemporaryDirectory(prefix="ruvo-hostile-") as root:
        box = Sandbox(root, ruvo, combine)
        absolute = box.absolute.encode()

        # Header names that lead out of the current directory: the output
        # takes the last component, in the current directory.
        for name, output in [(b"../evil.txt", "evil.txt"),
                             (b"../../../../evil.txt", "evil.txt"),
                             (absolute + b"/evil.txt", "evil.txt"),
                             (b"C:\\DOS\\evil.txt", "evil.txt"),
                             (b"C:evil.txt", "evil.txt"),
                             (b"..\\..\\evil.txt", "evil.txt"),
                             (b"sub/dir/evil.txt", "evil.txt"),
                             (b"..\\../x/..\\evil.txt", "evil.txt")]:
            mail = box.write_input("MAIL.TXT", b"Subject: file\r\n\r\n" + encoded(name))
            results.append(box.run(f"decode, header name {name!r}", ["-d", mail], decoded_ok(),
                                   {output: PAYLOAD}))

        # Names that leave nothing to create, or would steer the terminal:
        # refused before anything is written, shown without their control
        # characters.
        for name, shown in [(b".", b"."), (b"..", b".."), (b"dir/..", b".."), (b"x/", b""),
                            (b"C:", b""), (b"\x1b[31mRED\x1b[0m", b"^[[31mRED^[[0m"),
                            (b"A\x07B\x08C", b"A^GB^HC"), (b"DEL\x7f", b"DEL^?"),
                            (b"\x1b]0;title\x07", b"^[]0;title^G"), (b"N" * 300, b"N" * 256)]:
            mail = box.write_input("MAIL.TXT", encoded(name))
            results.append(box.run(f"decode, header name {name[:40]!r}", ["-d", mail],
                                   b"Can't open " + shown + b"\n", {}))
        # A marker with nothing after it is no header.
        mail = box.write_input("MAIL.TXT", b"text\r\nstartruvo")
        results.append(box.run("decode, a header without a name", ["-d", mail],
                               b"File is not a ruvo file\n", {}))
        # The longest name the host allows is a name like any other.
        name = b"L" * 255
        mail = box.write_input("MAIL.TXT", encoded(name))
        results.append(box.run("decode, a name of 255 bytes", ["-d", mail], decoded_ok(),
                               {name.decode(): PAYLOAD}))

        # Links planted under the output name are replaced, never followed.
        target = os.path.join(box.outside, "target.txt")
        for link, points_to in [("LINK.BIN", target), ("DIRLINK", box.outside),
                                ("DANGLING.BIN", os.path.join(box.outside, "new.txt"))]:
            os.symlink(points_to, os.path.join(box.cwd, link))
            mail = box.write_input("MAIL.TXT", encoded(link.encode()))
            results.append(box.run(f"decode over a link {link}", ["-d", mail], decoded_ok(),
                                   {link: PAYLOAD}))
        os.symlink(target, os.path.join(box.cwd, "OUT.001"))
        results.append(box.run("split over a link", ["-sb", box.write_input("OUT.BIN", PAYLOAD),
                                                     str(len(PAYLOAD) // 2)],
                               b"Regular End of Split\n",
                               {"OUT.001": ..., "OUT.002": ..., "OUT.003": ...}))
        os.symlink(target, os.path.join(box.cwd, "OUT.RVO"))
        results.append(box.run("encode over a link", ["-e", os.path.join(box.inputs, "OUT.BIN")],
                               b"Regular End of File.\n", {"OUT.RVO": ...}))
        one, two = parts(b"JOINED.BIN")
        box.write_input("P.001", one)
        box.write_input("P.002", two)
        os.symlink(target, os.path.join(box.cwd, "JOINED.BIN"))
        results.append(box.run("combine over a link", [box.inputs + "/", "P.001", "P.002"],
                               b"Regular End of Combine.\n", {"JOINED.BIN": PAYLOAD},
                               combine=True))

        # Outputs that would be their own inputs are refused, the input kept.
        replaces_input = b"The output would replace its input.\n"
        self_text = encoded(b"SELF.BIN")
        box.write_input("SELF.BIN", self_text, box.cwd)
        results.append(box.run("decode into its own input", ["-d", "SELF.BIN"],
                               b"Can't open SELF.BIN\n" + replaces_input, {"SELF.BIN": self_text}))
        box.write_input("SELF.RVO", PAYLOAD, box.cwd)
        results.append(box.run("encode into its own input", ["-e", "SELF.RVO"],
                               b"Can't open SELF.RVO\n" + replaces_input, {"SELF.RVO": PAYLOAD}))
        box.write_input("SELF.002", PAYLOAD, box.cwd)
        results.append(box.run("split into its own input", ["-sb", "SELF.002", "300"],
                               b"Part would replace the input: SELF.002\n",
                               {"SELF.002": PAYLOAD}))
        real = box.write_input("REAL.TXT", encoded(b"ALIAS.TXT"))
        os.symlink(real, os.path.join(box.cwd, "ALIAS.TXT"))
        results.append(box.run("decode into the link it was read through", ["-d", "ALIAS.TXT"],
                               b"Can't open ALIAS.TXT\n" + replaces_input, {"ALIAS.TXT": None}))
        hard = box.write_input("HARD.TXT", encoded(b"HARD.BIN"))
        os.link(hard, os.path.join(box.cwd, "HARD.BIN"))
        results.append(box.run("decode into a hard link of its input", ["-d", hard],
                               b"Can't open HARD.BIN\n" + replaces_input,
                               {"HARD.BIN": encoded(b"HARD.BIN")}))
        one, two = parts(b"P.002")
        box.write_input("P.001", one, box.cwd)
        box.write_input("P.002", two, box.cwd)
        results.append(box.run("combine into one of its part files", ["./"],
                               b"        End of Combine.\n", {"P.001": one, "P.002": two},
                               combine=True))

        # Inputs that are no plain files are not opened: a pipe would wait
        # for a writer for ever, a device never ends.
        fifo = os.path.join(box.inputs, "PIPE")
        os.mkfifo(fifo)
        for path in (fifo, "/dev/zero", box.inputs):
            results.append(box.run(f"decode of {os.path.basename(path)}", ["-d", path],
                                   b"Can't open " + path.encode() + b"\n", {}))
        results.append(box.run("encode of a pipe", ["-e", fifo], b"Can't open " +
                               fifo.encode() + b"\n", {}))
        os.unlink(fifo)

        # Absurd sizes and counts.
        for size in [b"99999999999999999999999999", b"-5", b"0", b"-99999999999999999999",
                     b"2147483648", b"4294967296"]:
            mail = box.write_input("MAIL.TXT", encoded(b"SIZE.BIN", size=size))
            results.append(box.run(f"decode, header size {size.decode()}", ["-d", mail],
                                   decoded_ok(), {"SIZE.BIN": PAYLOAD}))
        mail = box.write_input("MAIL.TXT", encoded(b"VER.BIN", version=b"99999999999999"))
        results.append(box.run("decode, version 99999999999999", ["-d", mail], decoded_ok(),
                               {"VER.BIN": PAYLOAD}))
        for header in [b"1 of 100000 of file X.BIN", b"1099511627776 of 2 of file X.BIN",
                       b"-1 of 2 of file X.BIN", b"1 of -2 of file X.BIN",
                       b"1 of 0 of file X.BIN", b"99999999999999999999 of 2 of file X.BIN"]:
            box.write_input("P.001", b"_begin_of_part_ " + header + b"\r\nbody_end_of_part_ " +
                            header + b" 2 0 0\r\n")
            box.write_input("P.002", parts(b"X.BIN")[1])
            results.append(box.run(f"combine, header {header.decode()}",
                                   [box.inputs + "/", "P.001", "P.002"],
                                   b"        End of Combine.\n", {}, combine=True))
        not_valid = b"Block Size Not Valid:  Check command line.\n"
        too_large = b"Block Size Too Large:  Check command line.\n"
        # A size beyond 31 bits, or one with text after it, is a command
        # line not understood: it prints nothing on standard output and
        # writes no part.
        for size, expected in [("0", not_valid), ("-1", not_valid), ("2147483648", None),
                               ("99999999999", None), ("x", None), ("2G", None), ("10x", None),
                               ("2", b"Too Many Parts (2500, at most 999):  Check command line.\n"),
                               ("4k", too_large)]:
            results.append(box.run(f"split, block size {size}",
                                   ["-s", box.write_input("MANY.BIN", b"x" * 5000), size],
                                   expected or b"", {}, status=None if expected else 2))

        # Part headers that lead out of the current directory, or name
        # nothing a file could be made of.
        for name, output in [(b"../../evil.txt", "evil.txt"), (absolute + b"/evil.txt", "evil.txt"),
                             (b"C:\\X\\evil.txt", "evil.txt"), (b"A:evil.txt", "evil.txt")]:
            one, two = parts(name)
            box.write_input("P.001", one)
            box.write_input("P.002", two)
            results.append(box.run(f"combine, part name {name!r}",
                                   [box.inputs + "/", "P.001", "P.002"],
                                   b"Regular End of Combine.\n", {output: PAYLOAD}, combine=True))
        for name in [b"..", b"x/.", b"\x1b[2J", b"a\x07b", b"N" * 300]:
            one, two = parts(name)
            box.write_input("P.001", one)
            box.write_input("P.002", two)
            results.append(box.run(f"combine, part name {name[:40]!r}",
                                   [box.inputs + "/", "P.001", "P.002"],
                                   b"        End of Combine.\n", {}, combine=True))

        # A line of big_line bytes without a line end, as a sparse file:
        # every search and every field is read to its end in bounded memory.
        def sparse(name, start):
            path = os.path.join(box.inputs, name)
            with open(path, "wb") as f:
                f.write(start)
                f.truncate(big_line)
            return path

        line = sparse("LINE.TXT", b"")
        results.append(box.run(f"decode, a line of {big_line} bytes", ["-d", line],
                               b"File is not a ruvo file\n", {}))
        results.append(box.run(f"combine, a line of {big_line} bytes",
                               [box.inputs + "/", "LINE.TXT"],
                               b"        End of Combine.\n", {}, combine=True))
        os.unlink(line)
        # A header's fields are looked for only so far along its line.
        line = sparse("NAME.TXT", b"startruvo ")
        results.append(box.run(f"decode, a name of {big_line} bytes", ["-d", line],
                               b"File is not a ruvo file\n", {}))
        os.unlink(line)
        line = sparse("PNAME.TXT", b"_begin_of_part_ 1 of 2 of file ")
        results.append(box.run(f"combine, a part name of {big_line} bytes",
                               [box.inputs + "/", "PNAME.TXT"],
                               b"        End of Combine.\n", {}, combine=True))
        os.unlink(line)

        # 100000 fake markers before the real text.
        fakes = b"sstartruvo startruv\r\nstar " * 100000
        mail = box.write_input("MAIL.TXT", fakes + b"\r\n" + encoded(b"FOUND.BIN"))
        results.append(box.run("decode after 100000 fake markers", ["-d", mail], decoded_ok(),
                               {"FOUND.BIN": PAYLOAD}))
        mail = box.write_input("MAIL.TXT", fakes)
        results.append(box.run("decode of 100000 fake markers alone", ["-d", mail],
                               b"File is not a ruvo file\n", {}))
        one, two = parts(b"FOUND.BIN")
        fakes = (b"_begin_of_part _end_of_part_ 1 of 2 of file FOUND.BIN 2 0 0\r\n"
                 b"_begin_of_par\r\n") * 100000
        box.write_input("P.001", fakes + one + fakes)
        box.write_input("P.002", fakes + two)
        results.append(box.run("combine after 100000 fake markers",
                               [box.inputs + "/", "P.001", "P.002"],
                               b"Regular End of Combine.\n", {"FOUND.BIN": PAYLOAD}, combine=True))

        # One-part sets that each claim 999 parts: what combine keeps grows
        # with the parts found, not with what their headers claim. (How its
        # time grows with their number is measured in bench/sets_bench.py.)
        peak_before, box.peak_kb = box.peak_kb, 0
        for sets in (20000, 50000):
            names = [b"S%05d.RVO" % i for i in range(sets)]
            box.write_input("SETS.TXT", b"".join(part(1, 999, name, b"x") for name in names))
            expected = b"".join(b"Found only 1 block of 999 of %s\nMissing parts: 2-999\n"
                                b"        End of Combine.\n" % name for name in names)
            results.append(box.run(f"combine of {sets} sets that claim 999 parts",
                                   ["-c", os.path.join(box.inputs, "SETS.TXT")], expected, {}))
        # Under a sanitizer memory is the sanitizer's, not the program's.
        if not os.environ.get("RUVO_SANITIZED") and box.peak_kb > 64 * 1024:
            print(f"FAIL 50000 sets peak at {box.peak_kb // 1024} MiB")
            results.append(False)
        box.peak_kb = max(peak_before, box.peak_kb)

        failed = results.count(False)
        print(f"{len(results) - failed} passed, {failed} failed; {box.runs} runs, "
              f"peak memory {box.peak_kb // 1024} MiB")
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Recovery parts through the real program: a file encoded, split with
recovery parts, parts lost and lines damaged on the way, the rest shuffled
into mailboxes (some saved with LF line ends, a recovery part re-wrapped by
a gateway), and `ruvo -c` must give back the encoded text byte for byte;
with too few parts it must say how many more are needed and exit with 1.
Lines lost, sent twice or cut in many parts, parts cut short or without
their end lines, and a byte-mode split delivered with CR alone are
repaired with few recovery parts, and -t finds such a set rebuildable; a
part cut with no recovery parts is reported. Recovery parts asked for
later (--from, past R99) serve with the first ones, and another split's
are set aside.

    recovery_e2e.py PATH_TO_RUVO
"""

import os
import random
import subprocess
import sys
import tempfile

RUVO = os.path.abspath(sys.argv[1])
failures = 0


def check(name, condition, detail=""):
    global failures
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else ": " + detail))
    if not condition:
        failures += 1


def run(args, cwd):
    return subprocess.run([RUVO] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)


def lf_only(data):
    return data.replace(b"\r\n", b"\n")


def rewrapped(data, width):
    """Every line cut at width characters, spaces stripped at line ends."""
    out = []
    for line in data.split(b"\r\n"):
        while True:
            out.append(line[:width].rstrip(b" "))
            line = line[width:]
            if not line:
                break
    return b"\r\n".join(out)


def damaged(data, rng):
    """One line of the body replaced by as many other characters: what a
    gateway that mangles a line leaves."""
    lines = data.split(b"\r\n")
    k = rng.randrange(2, len(lines) - 3)
    lines[k] = bytes(rng.randrange(33, 127) for _ in lines[k])
    return b"\r\n".join(lines)


def line_changed(data, rng):
    """One line of the body lost, sent twice, or cut short: everything
    after it moves."""
    lines = data.split(b"\r\n")
    k = rng.randrange(2, len(lines) - 3)
    change = rng.choice(["lost", "twice", "cut"])
    if change == "lost":
        del lines[k]
    elif change == "twice":
        lines.insert(k, lines[k])
    else:
        lines[k] = lines[k][:rng.randrange(1, max(2, len(lines[k])))]
    return b"\r\n".join(lines)


def cut(data, rng):
    """The part cut short somewhere after its first half, or without its
    end line."""
    end = data.rindex(b"_end_of_part_")
    if rng.randrange(2):
        return data[:end]
    return data[:rng.randrange(end // 2, end)]


def split_with_recovery(work, rng, recovery, mode="-s", size=None):
    """size: the part size, or a function of the encoded text that gives
    it."""
    src = os.path.join(work, "src")
    os.mkdir(src)
    with open(os.path.join(src, "PHOTO.JPG"), "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(rng.randrange(40000, 90000))))
    run(["-e", "PHOTO.JPG"], src)
    if callable(size):
        with open(os.path.join(src, "PHOTO.RVO"), "rb") as f:
            size = size(f.read())
    size = size or str(rng.randrange(3000, 6000))
    result = run([mode, "PHOTO.RVO", size, "-r", str(recovery)], src)
    check("split with recovery", result.returncode == 0 and
          f"Wrote {recovery} recovery parts" in result.stdout, result.stdout + result.stderr)
    with open(os.path.join(src, "PHOTO.RVO"), "rb") as f:
        original = f.read()
    parts = {}
    for name in sorted(os.listdir(src)):
        if name.startswith("PHOTO.") and name != "PHOTO.RVO":
            with open(os.path.join(src, name), "rb") as f:
                parts[name] = f.read()
    return original, parts


def mailboxes(work, parts, rng, count=3):
    names = list(parts)
    rng.shuffle(names)
    boxes = [[] for _ in range(count)]
    for name in names:
        boxes[rng.randrange(count)].append(
            b"From ham@radio Mon Dec 23\r\nSubject: " + name.encode() + b"\r\n\r\n" + parts[name])
    paths = []
    for i, box in enumerate(boxes):
        data = b"\r\n".join(box) + b"\r\n"
        if i % 2 == 1:
            data = lf_only(data)  # as a Unix mailbox stores it
        path = os.path.join(work, f"box{i}.mbox")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def combined(work, boxes):
    out = os.path.join(work, "out")
    os.mkdir(out)
    result = run(["-c"] + boxes, out)
    joined = os.path.join(out, "PHOTO.RVO")
    data = open(joined, "rb").read() if os.path.exists(joined) else None
    return result, data


def round_trip(seed):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        recovery = 6
        original, parts = split_with_recovery(work, rng, recovery)
        names = list(parts)
        data_names = [n for n in names if ".R" not in n]
        # Half the recovery parts' worth of parts lost, any of them; lines
        # damaged in two of the data parts left and in a recovery part.
        for name in rng.sample(names, recovery // 2):
            del parts[name]
        left_data = [n for n in data_names if n in parts]
        for name in rng.sample(left_data, 2):
            parts[name] = damaged(parts[name], rng)
        left_recovery = [n for n in parts if ".R" in n]
        if left_recovery:
            name = rng.choice(left_recovery)
            parts[name] = rewrapped(damaged(parts[name], rng), 72)
        result, joined = combined(work, mailboxes(work, parts, rng))
        check(f"seed {seed}: lost and damaged parts rebuilt",
              result.returncode == 0 and joined == original and
              "Regular End of Combine." in result.stdout, result.stdout + result.stderr)
        decoded = run(["-d", os.path.join(work, "out", "PHOTO.RVO")], os.path.join(work, "out"))
        check(f"seed {seed}: the text decodes", "Checksum OK!" in decoded.stdout, decoded.stdout)


def any_r_parts_lost(seed):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        recovery = 4
        original, parts = split_with_recovery(work, rng, recovery)
        for name in rng.sample(list(parts), recovery):
            del parts[name]
        result, joined = combined(work, mailboxes(work, parts, rng))
        check(f"seed {seed}: any {recovery} parts lost", result.returncode == 0 and
              joined == original, result.stdout + result.stderr)


def too_few(seed):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        recovery = 3
        original, parts = split_with_recovery(work, rng, recovery)
        data_names = [n for n in parts if ".R" not in n]
        for name in rng.sample(data_names, recovery + 1):
            del parts[name]
        result, joined = combined(work, mailboxes(work, parts, rng))
        check("too few parts: exit status 1", result.returncode == 1, str(result.returncode))
        check("too few parts: how many more", "Too few parts to rebuild PHOTO.RVO: 1 more part "
              "needed" in result.stdout, result.stdout)
        check("too few parts: nothing joined", joined is None)


def moved_lines(seed):
    """A line changed in three data parts and a fourth part cut, with three
    recovery parts: each change costs the slices it touches, so that no
    slice lost more than three parts; without that, the last slices of all
    four would be lost."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        original, parts = split_with_recovery(work, rng, 3, size="15000")
        data_names = sorted(n for n in parts if ".R" not in n)[:-1]
        changed = rng.sample(data_names, 4)
        for name in changed[1:]:
            parts[name] = line_changed(parts[name], rng)
        parts[changed[0]] = cut(parts[changed[0]], rng)
        boxes = mailboxes(work, parts, rng)
        result, joined = combined(work, boxes)
        check(f"seed {seed}: lines moved in 3 parts, a part cut, 3 recovery parts",
              result.returncode == 0 and joined == original and
              "Problems in part" not in result.stdout, result.stdout + result.stderr)
        # The check finds the cut part damaged, not missing, and says what
        # combine did.
        checked = run(["-t"] + boxes, work)
        check(f"seed {seed}: -t finds the set rebuildable",
              checked.returncode == 0 and "rebuildable from 3 recovery parts" in checked.stdout
              and "missing" not in checked.stdout, checked.stdout + checked.stderr)


def cut_without_recovery(seed):
    """A part cut with no recovery parts to repair it: reported, and the
    set is not joined."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        original, parts = split_with_recovery(work, rng, 2)
        data_names = sorted(n for n in parts if n[6:].isdigit())
        name = data_names[1]
        parts[name] = cut(parts[name], rng)
        del parts["PHOTO.R01"], parts["PHOTO.R02"]
        result, joined = combined(work, mailboxes(work, parts, rng))
        check(f"seed {seed}: a part cut without recovery parts is reported",
              result.returncode == 1 and joined is None and
              f"Problems in part 2 of {len(data_names)} of PHOTO.RVO" in result.stdout,
              f"status {result.returncode}: " + result.stdout + result.stderr)


def cr_only_byte_mode(seed):
    """A byte-mode split whose parts begin with the LF of a CR LF cut at
    their boundary, delivered with CR alone, two of them damaged."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        # Parts that end with the CR of the 40th line end.
        def size(text):
            at = -1
            for _ in range(40):
                at = text.index(b"\r\n", at + 1)
            return str(at + 1)
        original, parts = split_with_recovery(work, rng, 2, "-sb", size)
        data_names = sorted(n for n in parts if ".R" not in n)
        begun_with_lf = [n for n in data_names if parts[n].split(b"\r\n", 1)[1][:1] == b"\n"]
        check(f"seed {seed}: a part begins with an LF", bool(begun_with_lf))
        for name in [begun_with_lf[0]] + rng.sample(data_names, 1):
            parts[name] = damaged(parts[name], rng)
        box = os.path.join(work, "box.mbox")
        with open(box, "wb") as f:
            f.write(b"".join(parts[n] for n in sorted(parts)).replace(b"\r\n", b"\r"))
        result, joined = combined(work, [box])
        check(f"seed {seed}: CR alone, byte mode, repaired", result.returncode == 0 and
              joined == original, result.stdout + result.stderr)


def more_on_request(seed):
    """More lost than there are recovery parts: the sender writes more with
    --from, in the split's directory and in a fresh one, and combine takes
    them with the first ones."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        src = os.path.join(work, "src")
        again = os.path.join(work, "again")
        os.mkdir(src)
        os.mkdir(again)
        data = bytes(rng.randrange(256) for _ in range(50000))
        for where in (src, again):
            with open(os.path.join(where, "PHOTO.JPG"), "wb") as f:
                f.write(data)
            # One date in both, however long the runs take: the file's, which
            # its encoding's header carries, and the encoding's own.
            os.utime(os.path.join(where, "PHOTO.JPG"), (600000000, 600000000))
            run(["-e", "PHOTO.JPG"], where)
            os.utime(os.path.join(where, "PHOTO.RVO"), (600000000, 600000000))
        check("first split", run(["-s", "PHOTO.RVO", "4000", "-r", "2"], src).returncode == 0)
        result = run(["-s", "PHOTO.RVO", "4000", "-r", "3", "--from", "3"], src)
        check("more parts on request", result.returncode == 0 and
              "Wrote 3 recovery parts, PHOTO.R03 to PHOTO.R05" in result.stdout,
              result.stdout + result.stderr)
        result = run(["-s", "PHOTO.RVO", "4000", "-r", "2", "--from", "3"], again)
        same = all(open(os.path.join(src, n), "rb").read() ==
                   open(os.path.join(again, n), "rb").read() for n in ("PHOTO.R03", "PHOTO.R04"))
        check("the same parts made where the first ones are not", same)
        with open(os.path.join(src, "PHOTO.RVO"), "rb") as f:
            original = f.read()
        parts = {}
        for name in sorted(os.listdir(src)):
            if name.startswith("PHOTO.") and name[6:] not in ("RVO", "JPG"):
                with open(os.path.join(src, name), "rb") as f:
                    parts[name] = f.read()
        data_names = [n for n in parts if ".R" not in n]
        for name in rng.sample(data_names, 5):
            del parts[name]
        result, joined = combined(work, mailboxes(work, parts, rng))
        check(f"seed {seed}: five lost, rebuilt from parts of two runs",
              result.returncode == 0 and joined == original, result.stdout + result.stderr)
        # Past two digits the names widen; those parts serve with the first.
        result = run(["-s", "PHOTO.RVO", "4000", "-r", "2", "--from", "99"], again)
        check("more parts past R99", result.returncode == 0 and
              "PHOTO.R99 to PHOTO.R100" in result.stdout, result.stdout + result.stderr)
        wide = {}
        for where, names in ((src, data_names + ["PHOTO.R01", "PHOTO.R02"]),
                             (again, ["PHOTO.R99", "PHOTO.R100"])):
            for name in names:
                with open(os.path.join(where, name), "rb") as f:
                    wide[name] = f.read()
        for name in rng.sample(data_names, 4):
            del wide[name]
        work_wide = os.path.join(work, "wide")
        os.mkdir(work_wide)
        result, joined = combined(work_wide, mailboxes(work_wide, wide, rng))
        check(f"seed {seed}: four lost, rebuilt with R01, R02, R99 and R100",
              result.returncode == 0 and joined == original, result.stdout + result.stderr)


def foreign_recovery(seed):
    """Recovery parts of another file of the same name, date and count (the
    file changed in one byte and split again), given before this split's
    own parts: combine never repairs toward the other file."""
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        data = bytearray(rng.randrange(256) for _ in range(60000))
        texts = {}
        for name, changed in (("own", False), ("other", True)):
            where = os.path.join(work, name)
            os.mkdir(where)
            if changed:
                data[len(data) // 2] ^= 1
            with open(os.path.join(where, "PHOTO.JPG"), "wb") as f:
                f.write(data)
            os.utime(os.path.join(where, "PHOTO.JPG"), (600000000, 600000000))
            run(["-e", "PHOTO.JPG"], where)
            # One date for both, as one file split twice would carry.
            os.utime(os.path.join(where, "PHOTO.RVO"), (600000000, 600000000))
            run(["-sb", "PHOTO.RVO", "5000", "-r", "2"], where)
            texts[name] = {n: open(os.path.join(where, n), "rb").read()
                           for n in os.listdir(where) if n.startswith("PHOTO.")}
        own, other = texts["own"], texts["other"]
        data_names = sorted(n for n in own if n[6:].isdigit())
        others_recovery = b"".join(other[n] for n in sorted(other) if n.startswith("PHOTO.R0"))
        for case, lost, with_own_recovery in (("alone, nothing lost", [], False),
                                              ("before this split's own, one lost",
                                               [rng.choice(data_names)], True)):
            box = os.path.join(work, f"box {case}")
            with open(box, "wb") as f:
                f.write(others_recovery)
                f.write(b"".join(own[n] for n in data_names if n not in lost))
                if with_own_recovery:
                    f.write(own["PHOTO.R01"] + own["PHOTO.R02"])
            out = os.path.join(work, f"out {case}")
            os.mkdir(out)
            result = run(["-c", box], out)
            joined = os.path.join(out, "PHOTO.RVO")
            check(f"seed {seed}: another split's recovery parts {case}",
                  result.returncode == 0 and os.path.exists(joined) and
                  open(joined, "rb").read() == own["PHOTO.RVO"] and
                  (not lost or
                   "Set aside recovery parts of another split of PHOTO.RVO" in result.stdout),
                  result.stdout + result.stderr)


for seed in range(1, 6):
    round_trip(seed)
for seed in range(30, 34):
    moved_lines(seed)
cut_without_recovery(35)
cr_only_byte_mode(40)
more_on_request(30)
foreign_recovery(50)
for seed in range(10, 13):
    any_r_parts_lost(seed)
too_few(20)
print("failed" if failures else "all passed", failures)
sys.exit(1 if failures else 0)

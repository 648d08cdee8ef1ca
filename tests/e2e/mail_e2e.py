#!/usr/bin/env python3
"""Mail as clients send it, through the real program.

    mail_e2e.py RUVO [--no-memory-bound]

Encoded texts and split parts are put into messages by Python's own email
package, the way a mail program sends them (quoted-printable for long
lines, base64, an application/octet-stream attachment, a forwarded
message, a multipart/alternative), and stored by its mailbox package as an
mbox, a Maildir folder and single saved messages. Each must decode (-d) or
join (-c, -cd) to exactly the file that was sent, with exit status 0;
parts that lost a line besides are repaired from their recovery parts.
Broken MIME (a boundary that never closes, base64 with garbage, huge
headers, messages nested 1,000 deep) gives what the text inside allows, or
"File is not a ruvo file", never a crash, and a large mailbox is read in
bounded memory (not checked with --no-memory-bound, for sanitized builds).
"""

import mailbox
import os
import re
import subprocess
import sys
import tempfile
import time
from email.message import EmailMessage

RUVO = None
MEMORY_LIMIT_KB = 32 * 1024
MEMORY_BOUND = True
DECODED = b"Regular End of File,\nChecksum OK!\n"
NOT_RUVO = b"File is not a ruvo file\n"
# Long enough that the header line of its text passes 76 columns, which is
# what makes a mail program choose quoted-printable.
LONG_NAME = "a_file_name_long_enough_that_the_header_line_passes_seventy_six_columns.bin"


class Failure(Exception):
    pass


def run(args, cwd, expect_status=None):
    """Runs ruvo; its standard output and status."""
    done = subprocess.run([RUVO] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=600)
    if done.returncode < 0:
        raise Failure(f"ruvo {' '.join(args)} died by signal {-done.returncode}")
    if expect_status is not None and done.returncode != expect_status:
        raise Failure(f"ruvo {' '.join(args)}: status {done.returncode}, "
                      f"out {done.stdout!r}, err {done.stderr!r}")
    return done.stdout, done.returncode


def peak_memory_kb(args, cwd):
    """Runs ruvo and gives the largest resident size it was seen with,
    read from /proc while it runs (the rusage of a child that Python forked
    would count Python's own pages)."""
    process = subprocess.Popen([RUVO] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while process.poll() is None:
        try:
            with open(f"/proc/{process.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.002)
    return peak


def fresh(base, name):
    path = os.path.join(base, name)
    os.makedirs(path)
    return path


def encode(work, name, size, seed):
    """A file of size bytes, and its encoded text as ruvo writes it."""
    data = bytes((i * 131 + seed * 17 + (i >> 7)) & 0xFF for i in range(size))
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
    run(["-e", name], work, 0)
    stem = name.split(".")[0]
    with open(os.path.join(work, stem + ".RVO"), "rb") as f:
        return data, f.read()


def split(work, name, size):
    """The parts of a file's text, split in line mode, in order."""
    stem = name.split(".")[0]
    run(["-s", stem + ".RVO", str(size)], work, 0)
    parts = sorted(p for p in os.listdir(work) if p.startswith(stem + ".0"))
    out = []
    for p in parts:
        with open(os.path.join(work, p), "rb") as f:
            out.append(f.read())
        os.remove(os.path.join(work, p))
    return out


# ---- Messages as a mail program makes them.

def message(subject):
    m = EmailMessage()
    m["From"] = "IW2XYZ <iw2xyz@example.org>"
    m["To"] = "IK1ABC <ik1abc@example.org>"
    m["Subject"] = subject
    return m


def body_message(text, cte):
    m = message("the file, " + cte)
    m.set_content(text.decode("latin-1"), charset="latin-1", cte=cte)
    return m


def attachment_message(text):
    m = message("the file attached")
    m.set_content("The file is attached.\n")
    m.add_attachment(text, maintype="application", subtype="octet-stream",
                     filename="the_file.RVO")
    return m


def forwarded_message(text):
    m = message("Fwd: the file")
    m.set_content("Forwarded as it came.\n")
    m.add_attachment(body_message(text, "quoted-printable"))
    return m


def alternative_message(text):
    # Both alternatives hold the text: only one of them may be decoded.
    m = message("the file, two ways")
    m.set_content(text.decode("latin-1"), charset="latin-1", cte="quoted-printable")
    html = "<html><body><pre>\n" + text.decode("latin-1") + "</pre></body></html>"
    m.add_alternative(html, subtype="html", charset="latin-1", cte="base64")
    return m


def flowed_message(text, delete_space):
    """The text sent format=flowed (RFC 3676): lines that begin with a
    space, '>' or "From " are space-stuffed; with DelSp=yes each line is
    also cut into pieces of 40 characters joined by soft breaks, as a
    client that wraps its lines sends it."""
    lines = []
    for line in text.decode("latin-1").split("\r\n"):
        width = 40 if delete_space else max(len(line), 1)
        pieces = [line[i:i + width] for i in range(0, len(line), width)] or [""]
        for k, piece in enumerate(pieces):
            flowed = piece + ("" if k == len(pieces) - 1 else " ")
            if flowed.startswith((" ", ">", "From ")):
                flowed = " " + flowed
            lines.append(flowed)
    m = message("the file, flowed")
    params = {"format": "flowed"}
    if delete_space:
        params["delsp"] = "yes"
    m.set_content("\n".join(lines), charset="us-ascii", cte="7bit", params=params)
    return m


SENDERS = {
    "quoted-printable": lambda text: body_message(text, "quoted-printable"),
    "base64": lambda text: body_message(text, "base64"),
    "attachment": attachment_message,
    "forwarded": forwarded_message,
    "alternative": alternative_message,
    "flowed": lambda text: flowed_message(text, False),
    "flowed-delsp": lambda text: flowed_message(text, True),
}


# What -v says each sender's reading undid.
UNDONE = {
    "quoted-printable": b"quoted-printable",
    "base64": b"base64",
    "attachment": b"base64",
    "forwarded": b"quoted-printable",
    "alternative": b"quoted-printable",
    "flowed": b"format=flowed",
    "flowed-delsp": b"format=flowed",
}


def store(where, kind, messages):
    """The messages as a mailbox of this kind; the name to give ruvo."""
    if kind == "mbox":
        path = os.path.join(where, "inbox")
        box = mailbox.mbox(path)
    elif kind == "maildir":
        path = os.path.join(where, "Maildir")
        box = mailbox.Maildir(path, create=True)
    else:
        assert len(messages) == 1
        path = os.path.join(where, "saved.eml")
        with open(path, "wb") as f:
            f.write(bytes(messages[0]))
        return path
    box.lock()
    for m in messages:
        box.add(m)
    box.flush()
    box.unlock()
    box.close()
    return path


def read_back(path):
    with open(path, "rb") as f:
        return f.read()


# ---- The cases.

def check_decodes(base, work):
    data, text = encode(work, LONG_NAME, 6000, 3)
    # Lines that begin with '>' are what format=flowed stuffs.
    if not any(line.startswith(b">") for line in text.split(b"\r\n")):
        raise Failure("the text has no line that format=flowed would stuff")
    for sender, make in SENDERS.items():
        for kind in ("mbox", "maildir", "message"):
            where = fresh(base, f"d-{sender}-{kind}")
            box = store(where, kind, [make(text)])
            out, _ = run(["-d", box], where, 0)
            if out != DECODED:
                raise Failure(f"-d of {sender} in {kind}: {out!r}")
            if read_back(os.path.join(where, LONG_NAME)) != data:
                raise Failure(f"-d of {sender} in {kind}: the file differs")
            out, _ = run(["-v", "-d", box], where, 0)
            if UNDONE[sender] not in out.split(b"\n") or not out.endswith(DECODED):
                raise Failure(f"-v -d of {sender} in {kind}: {out!r}")
    # Every sender's message in one mailbox: each text once, in order.
    names = [f"text{i}.bin" for i in range(len(SENDERS))]
    files = [encode(work, n, 3000 + 500 * i, i + 2) for i, n in enumerate(names)]
    messages = [make(t) for make, (_, t) in zip(SENDERS.values(), files)]
    for kind in ("mbox", "maildir"):
        where = fresh(base, f"d-all-{kind}")
        out, _ = run(["-d", store(where, kind, messages)], where, 0)
        if out != DECODED * len(names):
            raise Failure(f"-d of every sender in {kind}: {out!r}")
        for n, (data, _) in zip(names, files):
            if read_back(os.path.join(where, n)) != data:
                raise Failure(f"-d of every sender in {kind}: {n} differs")


def check_pasted_flowed(base, work):
    """A format=flowed body pasted into a file without its headers: the
    blanks next to its line ends (the stuffing, and with DelSp=yes the soft
    breaks) are no data. A small text and one large enough to be decoded in
    chunks."""
    for size in (6000, 1500000):
        data, text = encode(work, f"flowed{size}.bin", size, 3)
        if not any(line.startswith(b">") for line in text.split(b"\r\n")):
            raise Failure("the text has no line that format=flowed would stuff")
        for delete_space in (False, True):
            body = bytes(flowed_message(text, delete_space)).split(b"\n\n", 1)[1]
            where = fresh(base, f"p-flowed-{size}-{delete_space}")
            path = os.path.join(where, "pasted.txt")
            with open(path, "wb") as f:
                f.write(b"Here it is, as my mail program showed it:\n\n" + body)
            out, _ = run(["-d", path], where, 0)
            if out != DECODED:
                raise Failure(f"-d of a pasted flowed body, {size} bytes: {out!r}")
            if read_back(os.path.join(where, f"flowed{size}.bin")) != data:
                raise Failure(f"-d of a pasted flowed body, {size} bytes: the file differs")


def one_message_of_parts(sender, parts):
    """All the parts in one saved message, as that sender would send them."""
    if sender in ("attachment", "forwarded"):
        m = message("the parts")
        m.set_content("The parts are attached.\n")
        for i, p in enumerate(parts):
            if sender == "attachment":
                m.add_attachment(p, maintype="application", subtype="octet-stream",
                                 filename=f"part{i + 1}.txt")
            else:
                m.add_attachment(body_message(p, "quoted-printable"))
        return m
    return SENDERS[sender](b"".join(parts))


def check_joins(base, work):
    name = "joined.bin"
    data, text = encode(work, name, 40000, 7)
    parts = split(work, name, 20000)
    if len(parts) < 3:
        raise Failure(f"the split made {len(parts)} parts")
    for sender, make in SENDERS.items():
        for kind in ("mbox", "maildir", "message"):
            where = fresh(base, f"c-{sender}-{kind}")
            messages = ([one_message_of_parts(sender, parts)] if kind == "message"
                        else [make(p) for p in reversed(parts)])
            box = store(where, kind, messages)
            out, _ = run(["-c", "-v", box], where, 0)
            if (not out.endswith(b"Regular End of Combine.\n") or
                    b"part 1: " + UNDONE[sender] not in out.split(b"\n")):
                raise Failure(f"-c of {sender} in {kind}: {out!r}")
            if read_back(os.path.join(where, "joined.RVO")) != text:
                raise Failure(f"-c of {sender} in {kind}: the joined text differs")
            os.remove(os.path.join(where, "joined.RVO"))
            out, _ = run(["-cd", box], where, 0)
            if not out.endswith(DECODED) or read_back(os.path.join(where, name)) != data:
                raise Failure(f"-cd of {sender} in {kind}: {out!r}")


def check_broken(base, work):
    data, text = encode(work, "broken.bin", 5000, 3)
    crlf = text.decode("latin-1")
    head = ("From: IW2XYZ <iw2xyz@example.org>\nTo: IK1ABC <ik1abc@example.org>\n"
            "Subject: broken\nMIME-Version: 1.0\n")
    cases = {
        # The closing boundary never comes: the part runs to the end.
        "unclosed": head + 'Content-Type: multipart/mixed; boundary="b1"\n\n--b1\n'
                    "Content-Type: text/plain\n\n" + crlf,
        # Not base64 at all: searched as it stands.
        "garbage-base64": head + "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
                          + crlf,
        "unknown-encoding": head + "Content-Type: text/plain\n"
                            "Content-Transfer-Encoding: x-unheard-of\n\n" + crlf,
        "huge-header": head + "X-Huge: " + "h" * (4 * 1024 * 1024) + "\n\n" + crlf,
        "many-headers": head + "".join(f"X-Field-{i}: value {i}\n" for i in range(100000))
                        + "\n" + crlf,
    }
    # Headers the parser would hold many times over, in a saved message
    # and in an mbox: searched as they stand.
    both = (head + "Content-Transfer-Encoding: quoted-printable\n" +
            "X-Huge: " + "h" * (8 * 1024 * 1024) + "\n" +
            "".join(f"X-Field-{i}: value {i}\n" for i in range(100000)) + "\n" + crlf)
    cases["huge-and-many"] = both
    cases["huge-and-many-mbox"] = "From iw2xyz Sat Mar  2 10:00:00 1991\n" + both
    nested = crlf
    for depth in range(1000):
        nested = ("Subject: level %d\nMIME-Version: 1.0\nContent-Type: message/rfc822\n\n" % depth
                  if depth else "Subject: inner\nContent-Type: text/plain\n\n") + nested
    cases["nested-1000"] = "From: IW2XYZ <iw2xyz@example.org>\n" + nested
    for name, content in cases.items():
        where = fresh(base, "b-" + name)
        path = os.path.join(where, "saved.eml")
        with open(path, "w", encoding="latin-1", newline="") as f:
            f.write(content)
        out, _ = run(["-d", path], where, 0)
        if out != DECODED or read_back(os.path.join(where, "broken.bin")) != data:
            raise Failure(f"-d of {name}: {out!r}")
        if MEMORY_BOUND and peak_memory_kb(["-d", path], where) > MEMORY_LIMIT_KB:
            raise Failure(f"-d of {name} passed {MEMORY_LIMIT_KB} KiB")
    # A mailbox with no text in any message.
    where = fresh(base, "b-empty")
    box = store(where, "mbox", [body_message(b"nothing encoded here\n" * 50, "base64")])
    out, status = run(["-d", box], where)
    if out != NOT_RUVO or status != 1:
        raise Failure(f"-d of a mailbox without texts: {out!r}, status {status}")


def check_candidates(base, work):
    """Changes the data cannot show, undone only where the checksum proves
    the reading: a reply that quotes the text (sent quoted-printable), a
    news article's dot-stuffing, an archive page's character references,
    quoted-printable pasted without its headers; from a file and from
    standard input."""
    data, text = encode(work, "candidate.bin", 20000, 5)
    lines = text.split(b"\r\n")
    reply = message("Re: the file")
    reply.set_content("You sent:\n" + "\n".join("> " + line.decode("latin-1") for line in lines),
                      charset="latin-1", cte="quoted-printable")
    html = (text.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
            .replace(b'"', b"&quot;"))
    cases = {
        "reply": bytes(reply),
        "news": b"Path: news\r\n\r\n" + b"\r\n".join(b"." + line if line.startswith(b".")
                                                       else line for line in lines),
        "archive": b"<html><body><pre>\n" + html + b"</pre></body></html>\n",
        "pasted": b"Here it is:\r\n" + bytes(body_message(text, "quoted-printable"))
                  .split(b"\n\n", 1)[1],
    }
    for name, content in cases.items():
        where = fresh(base, "q-" + name)
        path = os.path.join(where, "input")
        with open(path, "wb") as f:
            f.write(content)
        for args, stdin in ((["-d", path], None), (["-d", "-"], content)):
            done = subprocess.run([RUVO] + args, cwd=where, input=stdin,
                                  stdin=None if stdin else subprocess.DEVNULL,
                                  capture_output=True, timeout=600)
            if done.returncode != 0 or done.stdout != DECODED:
                raise Failure(f"{' '.join(args)} of {name}: {done.stdout!r}")
            if read_back(os.path.join(where, "candidate.bin")) != data:
                raise Failure(f"{' '.join(args)} of {name}: the file differs")
            os.remove(os.path.join(where, "candidate.bin"))


def hard_wrapped(part, width):
    """A gateway's hard wrap: every line longer than width cut at width."""
    out = []
    for line in part.split(b"\r\n")[:-1]:
        while len(line) > width:
            out.append(line[:width])
            line = line[width:]
        out.append(line)
    return b"\r\n".join(out) + b"\r\n"


def byte_block_for_wrap(text, stem, width):
    """A byte-mode block size whose every cut falls where a hard wrap at
    width leaves the trailer after it whole: from column width to 75 of a
    data line, or early enough that the trailer ends by width."""
    header_end = text.index(b"\r\n") + 2
    trailer = len(f"_end_of_part_ 3 of 3 of file {stem}.RVO 2 -2147483648 2147483647")
    for size in range(len(text) // 3, len(text) // 2):
        cuts = range(size, len(text), size)
        columns = [(c - header_end) % 78 for c in cuts]
        if cuts and all(width <= c < 76 or 0 < c <= width - trailer
                                  for c in columns):
            return size
    raise Failure("no byte-mode block size fits the wrap")


def reply(part):
    m = message("Re: a part")
    quoted = "\n".join("> " + line.decode("latin-1") for line in part.split(b"\r\n"))
    m.set_content("You sent:\n" + quoted, charset="latin-1", cte="quoted-printable")
    return bytes(m)


def news(part):
    return b"Path: news\r\n\r\n" + b"\r\n".join(
        b"." + line if line.startswith(b".") else line for line in part.split(b"\r\n"))


def archive(part):
    html = (part.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
            .replace(b'"', b"&quot;"))
    return b"<html><body><pre>\n" + html + b"</pre></body></html>\n"


def pasted(part):
    return b"Here it is:\r\n" + bytes(body_message(part, "quoted-printable")).split(
        b"\n\n", 1)[1]


def check_part_candidates(base, work):
    """Split parts changed on the way in ways only their checksums tell:
    quoted in a reply (sent quoted-printable), dot-stuffed by a news
    server, escaped on an archive page, quoted-printable or format=flowed
    pasted without its headers, hard-wrapped at 72 by a gateway (parts of whole lines, and
    byte-mode parts that begin inside a line). -c joins each exactly, and
    -v says what was undone."""
    name = "mended.bin"
    data, text = encode(work, name, 30000, 11)
    parts = split(work, name, 15000)
    # Byte-mode parts of a text whose header is short enough that three
    # parts can be cut where a wrap at 72 leaves their trailers whole.
    _, short_text = encode(work, "w.b", 30000, 13)
    run(["-sb", "w.RVO", str(byte_block_for_wrap(short_text, "w", 72))], work, 0)
    byte_parts = sorted(p for p in os.listdir(work) if p.startswith("w.0"))
    byte_parts_data = [read_back(os.path.join(work, p)) for p in byte_parts]
    for p in byte_parts:
        os.remove(os.path.join(work, p))

    def pasted_flowed(part):
        return b"Here it is:\r\n" + bytes(flowed_message(part, False)).split(b"\n\n", 1)[1]

    # Parts of a text with lines that format=flowed stuffs.
    _, flowed_text = encode(work, "f.b", 30000, 3)
    flowed_parts = split(work, "f.b", 15000)
    if not any(line.startswith(b">") for line in flowed_parts[0].split(b"\r\n")):
        raise Failure("the first part has no line that format=flowed would stuff")

    cases = {
        "reply": (parts, reply, "quoted with '> '"),
        "news": (parts, news, "dot-stuffing"),
        "archive": (parts, archive, "character references"),
        "pasted": (parts, pasted, "quoted-printable"),
        "pasted-flowed": (flowed_parts, pasted_flowed, "blanks next to line ends"),
        "wrapped": (parts, lambda p: hard_wrapped(p, 72), "re-wrapped at 72"),
        "wrapped-bytes": (byte_parts_data, lambda p: hard_wrapped(p, 72), "re-wrapped at 72"),
    }
    joined = {case: ("mended.RVO", text) for case in cases}
    joined["wrapped-bytes"] = ("w.RVO", short_text)
    joined["pasted-flowed"] = ("f.RVO", flowed_text)
    for case, (sent, change, note) in cases.items():
        where = fresh(base, "p-" + case)
        paths = []
        for i, part in enumerate(sent):
            paths.append(f"input{i}")
            with open(os.path.join(where, paths[-1]), "wb") as f:
                f.write(change(part))
        out, _ = run(["-c", "-v"] + paths, where, 0)
        if not out.endswith(b"Regular End of Combine.\n") or note.encode() not in out:
            raise Failure(f"-c of parts {case}: {out!r}")
        if read_back(os.path.join(where, joined[case][0])) != joined[case][1]:
            raise Failure(f"-c of parts {case}: the joined text differs")


def check_part_repairs(base, work):
    """Parts changed on the way as above that lost a line besides, so that
    their checksums fail in every reading: with recovery parts that cover
    the loss (sent by mail too, as they were written), -c reads the damaged
    part in the reading its signs point to, repairs it and joins exactly."""
    name = "repaired.bin"
    data, text = encode(work, name, 30000, 17)
    run(["-s", "repaired.RVO", "8000", "-r", "2"], work, 0)
    names = sorted(p for p in os.listdir(work) if re.fullmatch(r"repaired\.[0R]\d\d", p))
    sent = {p: read_back(os.path.join(work, p)) for p in names}
    for p in names:
        os.remove(os.path.join(work, p))
    data_parts = [p for p in names if p[9] == "0"]
    if len(data_parts) < 4:
        raise Failure(f"the split made {len(data_parts)} parts")
    recovery = [body_message(sent[p], "7bit") for p in names if p[9] == "R"]
    for case, change in (("reply", reply), ("news", news), ("pasted", pasted)):
        where = fresh(base, "r-" + case)
        paths = []
        for i, p in enumerate(data_parts):
            changed = change(sent[p])
            if i == 1:
                # A line lost in the middle of the second part.
                lines = changed.split(b"\n")
                del lines[len(lines) // 2]
                changed = b"\n".join(lines)
            paths.append(f"input{i}")
            with open(os.path.join(where, paths[-1]), "wb") as f:
                f.write(changed)
        box = store(where, "mbox", recovery)
        out, _ = run(["-c"] + paths + [box], where, 0)
        if (not out.endswith(b"Regular End of Combine.\n") or
                b"Repaired part 2 of " not in out):
            raise Failure(f"-c of parts {case} with a line lost: {out!r}")
        if read_back(os.path.join(where, "repaired.RVO")) != text:
            raise Failure(f"-c of parts {case} with a line lost: the joined text differs")


def check_wrapped_byte_parts(base, work):
    """Byte-mode parts of a block size chosen for nothing, hard-wrapped at
    72 by a gateway, so that their bodies begin and end anywhere on a line
    and the wrap cuts some of their trailers in two, each mailed 7bit and
    stored in an mbox and a Maildir, in order and last part first: -c joins
    them exactly."""
    name = "gated.bin"
    data, text = encode(work, name, 40000, 17)
    run(["-sb", "gated.RVO", "4321"], work, 0)
    names = sorted(p for p in os.listdir(work) if p.startswith("gated.0"))
    parts = [read_back(os.path.join(work, p)) for p in names]
    for p in names:
        os.remove(os.path.join(work, p))
    cut = [p for p in parts if len(p[p.rindex(b"\r\n", 0, p.rindex(b"_end_of_part_")) + 2:]) > 74]
    if len(parts) < 4 or not cut:
        raise Failure(f"the split made {len(parts)} parts, {len(cut)} with a trailer to cut")
    messages = [body_message(hard_wrapped(p, 72), "7bit") for p in parts]
    for kind in ("mbox", "maildir"):
        for order, sent in (("in order", messages), ("last first", messages[::-1])):
            where = fresh(base, f"w-{kind}-{order.replace(' ', '-')}")
            out, _ = run(["-c", "-v", store(where, kind, sent)], where, 0)
            if not out.endswith(b"Regular End of Combine.\n") or b"re-wrapped at 72" not in out:
                raise Failure(f"-c of wrapped byte-mode parts in {kind}, {order}: {out!r}")
            if read_back(os.path.join(where, "gated.RVO")) != text:
                raise Failure(f"-c of wrapped byte-mode parts in {kind}, {order}: the text differs")
            out, _ = run(["-d", "gated.RVO"], where, 0)
            if out != DECODED or read_back(os.path.join(where, name)) != data:
                raise Failure(f"-d of the joined text in {kind}, {order}: {out!r}")


def mislabelled_message(text, filler):
    """A message that says quoted-printable of a body that is the text as
    it stands, filler lines after it: read as quoted-printable its '='
    escapes would break the text, so the message is read as it stands."""
    headers = ("From: IW2XYZ <iw2xyz@example.org>\nSubject: the file, mislabelled\n"
               "MIME-Version: 1.0\nContent-Type: text/plain; charset=latin-1\n"
               "Content-Transfer-Encoding: quoted-printable\n\n").encode()
    return headers + text.replace(b"\r\n", b"\n") + b"73 de IW2XYZ\n" * filler


def check_order(base, work):
    # Messages whose readings prove, messages read as they stand because
    # theirs do not, short ones and ones too long to hold in memory: every
    # text decodes, in the order of the messages.
    files = []
    for i in range(6):
        name = f"order{i}.bin"
        while True:
            data = os.urandom(4000 + 300 * i)
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            run(["-e", name], work, 0)
            text = read_back(os.path.join(work, f"order{i}.RVO"))
            # The mislabelled ones hold what a quoted-printable reading
            # would change.
            if i % 3 != 0 or re.search(rb"=[0-9A-Fa-f]{2}", text):
                break
        files.append((name, data, text))
    big = 400 * 1024  # filler lines: more than a held reading
    messages = [mislabelled_message(files[0][2], 0), body_message(files[1][2], "quoted-printable"),
                body_message(files[2][2], "7bit"), mislabelled_message(files[3][2], big),
                body_message(files[4][2] + b"73\n" * big, "quoted-printable"),
                mislabelled_message(files[5][2], 0)]
    for kind in ("mbox", "maildir"):
        where = fresh(base, f"o-{kind}")
        out, _ = run(["-v", "-d", store(where, kind, messages)], where, 0)
        wrote = [line for line in out.decode().splitlines() if line.startswith("Wrote ")]
        if wrote != [f"Wrote {name}" for name, _, _ in files]:
            raise Failure(f"-d of messages in {kind}: {out!r}")
        for name, data, _ in files:
            if read_back(os.path.join(where, name)) != data:
                raise Failure(f"-d of messages in {kind}: {name} differs")


def check_memory(base, work):
    # A large text sent in base64: the parser keeps the body where it
    # stands, and its reading goes to a scratch file a block at a time.
    size = 48 * 1024 * 1024
    with open(os.path.join(work, "large.bin"), "wb") as f:
        f.write(os.urandom(size))
    run(["-e", "large.bin"], work, 0)
    text = read_back(os.path.join(work, "large.RVO"))
    where = fresh(base, "m-large")
    box = store(where, "mbox", [body_message(b"A small one first.\n", "7bit"),
                                body_message(text, "base64")])
    del text
    peak = peak_memory_kb(["-d", box], where)
    if read_back(os.path.join(where, "large.bin")) != read_back(os.path.join(work, "large.bin")):
        raise Failure("the large text decoded wrongly")
    if MEMORY_BOUND and peak > MEMORY_LIMIT_KB:
        raise Failure(f"the large mailbox took {peak} KiB")


def main():
    global RUVO, MEMORY_BOUND
    RUVO = os.path.abspath(sys.argv[1])
    MEMORY_BOUND = "--no-memory-bound" not in sys.argv[2:]
    with tempfile.TemporaryDirectory() as base:
        work = fresh(base, "work")
        try:
            for check in (check_decodes, check_pasted_flowed, check_joins, check_broken,
                          check_candidates, check_part_candidates, check_part_repairs,
                          check_wrapped_byte_parts, check_order, check_memory):
                check(base, work)
                print(check.__name__, "passed")
        except Failure as failure:
            print("FAILED:", failure)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The speed rows of mail read as MIME, for run_bench.py.

An mbox of 7bit messages (scaled with --mib: 200 MiB at the default 256),
each holding an encoded text, decodes within 1.2 times the time of the same
texts one after another without the mail around them; the same messages
with their bodies sent quoted-printable decode within 1.5 times the time of
the 7bit mbox.
"""

import os
import subprocess
from email.message import EmailMessage

MIB = 1024 * 1024
# Texts of about 200 KiB each, a few different files among them.
TEXT_BYTES = 160 * 1024
DIFFERENT_TEXTS = 8


def message(text, cte, n):
    m = EmailMessage()
    m["From"] = f"station{n}@packet.example"
    m["To"] = "bbs@packet.example"
    m["Subject"] = f"file {n}"
    m.set_content(text.decode("latin-1"), charset="latin-1", cte=cte)
    return b"From station@packet.example Sat Mar  2 10:00:00 1991\n" + bytes(m) + b"\n"


def make_mail(out, mib, ruvo):
    """The texts alone, the 7bit mbox and the quoted-printable mbox; made
    again when missing or of another size."""
    size = mib * MIB * 200 // 256
    paths = {kind: os.path.join(out, f"mail_{kind}") for kind in ("texts", "7bit", "qp")}
    stamp = os.path.join(out, "mail_rows.made")
    if os.path.exists(stamp) and all(os.path.exists(p) for p in paths.values()):
        with open(stamp) as f:
            if f.read() == str(size):
                return paths
    work = os.path.join(out, "mail_work")
    os.makedirs(work, exist_ok=True)
    texts = []
    for i in range(DIFFERENT_TEXTS):
        name = f"mail{i}.bin"
        with open(os.path.join(work, name), "wb") as f:
            f.write(os.urandom(TEXT_BYTES))
        subprocess.run([ruvo, "-e", name], cwd=work, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, f"mail{i}.RVO"), "rb") as f:
            texts.append(f.read())
    files = {kind: open(p, "wb") for kind, p in paths.items()}
    written = 0
    n = 0
    while written < size:
        text = texts[n % DIFFERENT_TEXTS]
        files["texts"].write(text + b"\r\n")
        seven = message(text, "7bit", n)
        files["7bit"].write(seven)
        files["qp"].write(message(text, "quoted-printable", n))
        written += len(seven)
        n += 1
    for f in files.values():
        f.close()
    subprocess.run(["rm", "-rf", work], check=True)
    with open(stamp, "w") as f:
        f.write(str(size))
    return paths


def add_rows(bench, out, mib, ruvo, warm, command):
    paths = make_mail(out, mib, ruvo)
    warm(*paths.values())
    seven, texts, qp = bench.compare(command([ruvo, "-d", paths["7bit"]]),
                                     command([ruvo, "-d", paths["texts"]]),
                                     command([ruvo, "-d", paths["qp"]]))
    bench.row("decode 7bit mbox as MIME", "same texts, no mail", seven, texts[0], "time", 1.2)
    bench.row("decode quoted-printable mbox", "same mbox in 7bit", qp,
              seven[0] or float("nan"), "time", 1.5)

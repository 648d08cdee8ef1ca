#!/usr/bin/env python3
"""The program as a user installs it. First cmake --install from a build
directory, under DESTDIR and a prefix of its own; then the Debian package,
built from a copy of the source tree with dpkg-buildpackage and checked with
lintian and for the distribution's hardening, installed, its manual page
read with man, its bash completion asked for options and names, the
README's examples run with the installed program, and removed again.

    package_e2e.py BUILD_DIR SOURCE_DIR

Run as root with CI=true, the package is installed into the machine with
apt-get and removed with apt-get remove at the end; otherwise it is unpacked
with dpkg -x into a scratch root. Exits 77 (skipped) where debhelper or
lintian is not installed, except with CI=true, where that is a failure.
"""

import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
# What cmake --install and the package put in the prefix, besides the
# directories and the MIME module in the library directory (the build's
# own, and the architecture's for the package); the package compresses the
# README and adds its own copyright and changelog.
INSTALLED = {"bin/ruvo", "share/man/man1/ruvo.1.gz", "share/bash-completion/completions/ruvo",
             "share/doc/ruvo/README.md", "share/doc/ruvo/recovery-format.md"}
PACKAGED = {"usr/bin/ruvo", "usr/share/man/man1/ruvo.1.gz",
            "usr/share/bash-completion/completions/ruvo", "usr/share/doc/ruvo/README.md.gz",
            "usr/share/doc/ruvo/recovery-format.md.gz",
            "usr/share/doc/ruvo/copyright", "usr/share/doc/ruvo/changelog.Debian.gz",
            "usr/share/lintian/overrides/ruvo"}
TOOLS = ("dpkg-buildpackage", "dh", "dpkg-deb", "dpkg-architecture", "lintian", "readelf")
MODULE = "ruvo/mime.so"
# The build's program, which encodes the texts that the installed one reads.
RUVO_FOR_TEXTS = None


class Failure(Exception):
    pass


def run(*args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({result.returncode}):\n"
                      f"{result.stdout[-6000:]}{result.stderr[-6000:]}")
    return result


def expect(condition, message):
    if not condition:
        raise Failure(message)


def files_under(root):
    return {os.path.relpath(os.path.join(d, n), root) for d, _, names in os.walk(root)
            for n in names}


def check_cmake_install(build, scratch):
    """cmake --install puts everything in the GNU directories under the
    prefix it is given, and all of it under DESTDIR; the program installed
    there reads mail with the module installed beside it."""
    dest = os.path.join(scratch, "dest")
    run("cmake", "--install", build, "--prefix", "/opt/ruvo", env=dict(os.environ, DESTDIR=dest))
    installed = files_under(dest)
    cache = open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8").read()
    libdir = re.search(r"^CMAKE_INSTALL_LIBDIR:PATH=(.*)$", cache, re.M).group(1)
    expected = {os.path.join("opt/ruvo", path) for path in INSTALLED | {f"{libdir}/{MODULE}"}}
    expect(installed == expected, f"cmake --install put {sorted(installed)} under DESTDIR")
    check_mail_reading(os.path.join(dest, "opt/ruvo/bin/ruvo"),
                       os.path.join(dest, "opt/ruvo", libdir, MODULE), scratch)


def quoted_printable_message(workdir):
    """A saved message whose text Python's email package sent
    quoted-printable, and the file the text holds."""
    from email.message import EmailMessage
    data = bytes(range(256)) * 40
    with open(os.path.join(workdir, "sent.bin"), "wb") as f:
        f.write(data)
    run(RUVO_FOR_TEXTS, "-e", "sent.bin", cwd=workdir)
    with open(os.path.join(workdir, "sent.RVO"), "rb") as f:
        text = f.read().decode("latin-1")
    os.remove(os.path.join(workdir, "sent.bin"))
    message = EmailMessage()
    message["Subject"] = "the file"
    message.set_content(text, charset="latin-1", cte="quoted-printable")
    with open(os.path.join(workdir, "saved.eml"), "wb") as f:
        f.write(bytes(message))
    return data


def check_mail_reading(ruvo, module, scratch):
    """The installed program finds its module beside it (a path fixed
    relative to the program, whatever the current directory) and reads a
    message sent quoted-printable with it; without the module it says so
    in one line and searches the message as it stands. The program itself
    never links the MIME library: a run that reads no mail never maps it."""
    needed = run("readelf", "--dynamic", "--wide", ruvo).stdout
    expect("libgmime" not in needed, f"the program links GMime itself:\n{needed}")
    work = os.path.join(scratch, "mail")
    os.makedirs(work)
    data = quoted_printable_message(work)
    done = subprocess.run([ruvo, "-d", "saved.eml"], cwd=work, capture_output=True)
    expect(done.returncode == 0 and done.stderr == b"",
           f"the installed program reads mail: {done.returncode} {done.stderr!r}")
    with open(os.path.join(work, "sent.bin"), "rb") as f:
        expect(f.read() == data, "the installed program decodes the mail exactly")
    os.remove(os.path.join(work, "sent.bin"))
    moved = module + ".away"
    os.rename(module, moved)
    try:
        done = subprocess.run([ruvo, "-d", "saved.eml"], cwd=work, capture_output=True)
    finally:
        os.rename(moved, module)
    lines = done.stderr.decode(errors="replace").splitlines()
    expect(len(lines) == 1 and "searched as they stand" in lines[0] and done.returncode >= 0,
           f"without its module: {done.returncode} {done.stderr!r}")
    shutil.rmtree(work)


def copy_source(source, copy):
    """The files of the source tree that git knows or would add, as they
    are now; without git (not installed, or a tree copied without its
    .git), the tree without its build directories."""
    listing = None
    if shutil.which("git") is not None:
        listing = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"], capture_output=True)
    if listing is not None and listing.returncode == 0:
        for name in listing.stdout.decode().split("\0"):
            path = os.path.join(source, name)
            if name and os.path.isfile(path):
                os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
                shutil.copy2(path, os.path.join(copy, name))
    else:
        shutil.copytree(source, copy,
                        ignore=shutil.ignore_patterns(".git", "build", "obj-*", "out"))


def check_copy_without_git(source, scratch):
    """The tree is copied whole on a machine without git: the test command
    must pass where the tree came without it."""
    copy = os.path.join(scratch, "no-git")
    saved = os.environ.get("PATH", "")
    os.environ["PATH"] = os.path.join(scratch, "empty-path")
    try:
        copy_source(source, copy)
    finally:
        os.environ["PATH"] = saved
    for name in ("CMakeLists.txt", os.path.join("debian", "control"), os.path.join("src", "shell",
                                                                                   "main.cc")):
        expect(os.path.isfile(os.path.join(copy, name)), f"{name} copied without git")
    expect(not os.path.exists(os.path.join(copy, "build")), "no build directory copied")
    shutil.rmtree(copy)


def build_package(source, scratch):
    """dpkg-buildpackage as a maintainer runs it, without the unit tests,
    which this suite runs itself; the .deb lands beside the copied tree."""
    tree = os.path.join(scratch, "ruvo")
    copy_source(source, tree)
    env = dict(os.environ, DEB_BUILD_OPTIONS="nocheck")
    run("dpkg-buildpackage", "-b", "-us", "-uc", "-Pnocheck", cwd=tree, env=env)
    debs = [name for name in os.listdir(scratch) if re.match(r"ruvo_.*\.deb$", name)]
    changes = [name for name in os.listdir(scratch) if name.endswith(".changes")]
    expect(len(debs) == 1 and len(changes) == 1, f"one .deb and one .changes: {debs} {changes}")
    return os.path.join(scratch, debs[0]), os.path.join(scratch, changes[0])


def packaged_module():
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.strip()
    return f"usr/lib/{multiarch}/{MODULE}"


def check_package(deb, build):
    listing = run("dpkg-deb", "--contents", deb).stdout
    files = {line.split()[-1].removeprefix("./") for line in listing.splitlines()
             if not line.startswith("d")}
    expect(files == PACKAGED | {packaged_module()}, f"the package holds {sorted(files)}")
    fields = run("dpkg-deb", "--field", deb, "Package", "Version", "Depends").stdout
    cache = open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8").read()
    version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache, re.M).group(1)
    expect(f"Version: {version}-" in fields,
           f"debian/changelog carries the project's version {version}:\n{fields}")
    expect("Package: ruvo" in fields and "libncursesw6" in fields and "libgmime" in fields,
           f"the package's name and dependencies:\n{fields}")


def check_hardening(ruvo):
    """What lintian reports only as notes, or not at all: the program is a
    position-independent executable, bound now, with read-only relocations,
    the stack protector and fortified calls, and is stripped."""
    header = run("readelf", "--file-header", "--program-headers", "--dynamic", "--sections",
                 "--wide", ruvo).stdout
    symbols = run("readelf", "--dyn-syms", "--wide", ruvo).stdout
    for what, pattern, text in (
            ("PIE", r"Type:\s+DYN", header), ("bindnow", r"FLAGS_1.*\bNOW\b", header),
            ("relro", r"GNU_RELRO", header), ("stack protector", r"__stack_chk_fail", symbols),
            ("fortify", r"__\w+_chk@", symbols.replace("__stack_chk_fail", ""))):
        expect(re.search(pattern, text), f"the packaged program lacks {what}")
    for section in (".symtab", ".debug_info", ".comment"):
        expect(f" {section} " not in header, f"the packaged program keeps {section}")


def run_lintian(changes):
    """No error and no warning but those overridden in debian/; the notes
    that remain are returned to be shown."""
    result = subprocess.run(["lintian", "--display-info", "--fail-on", "error,warning", changes],
                            capture_output=True, text=True)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIXP]: ", line)]
    expect(result.returncode == 0 and not any(t[0] in "EW" for t in tags),
           f"lintian ({result.returncode}):\n{result.stdout}{result.stderr}")
    return [t for t in tags if t.startswith("I: ")]


def check_manual(page, source, by_name):
    expect(os.path.isfile(page), f"the manual page is installed as {page} (does a dpkg "
           "path-exclude in /etc/dpkg/dpkg.cfg.d leave manual pages out?)")
    with gzip.open(page, "rt", encoding="utf-8") as f:
        expect(f.read() == open(source, encoding="utf-8").read(),
               f"{page} is docs/ruvo.1 as it stands")
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    if by_name:
        found = run("man", "-w", "ruvo", env=env).stdout.strip()
        expect(found == page, f"man ruvo finds {found}, not {page}")
    command = ["man", "--warnings"] + (["ruvo"] if by_name else ["-l", page])
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    expect(result.returncode == 0, f"{' '.join(command)} failed: {result.stderr}")
    expect(result.stderr == "", f"{' '.join(command)} warns:\n{result.stderr}")
    for heading in ("SYNOPSIS", "COMMAND LINE", "FORMATS", "EXIT STATUS", "FILES", "EXAMPLES"):
        expect(re.search(rf"^{heading}$", result.stdout, re.M) is not None,
               f"the manual has the section {heading}")


# What the completion offers for the words typed so far (the last one is the
# word being completed), in a directory that holds a.txt, ab.RVO, -x and
# dir/.
COMPLETIONS = [
    (["ruvo", ""], "-e -d -s -sb -c -cy -cd -t -p --output-dir -n -o --name -q -v -h --help --version"),
    (["ruvo", "-s"], "-s -sb"),
    (["ruvo", "--"], "--output-dir --name --help --version"),
    (["ruvo", "-e", "a"], "a.txt ab.RVO"),
    (["ruvo", "-d", "x.txt", ""], "-x a.txt ab.RVO dir"),
    (["ruvo", "-cy", "-"], "-- -x -p --output-dir -n -o --name -q -v"),
    (["ruvo", "-c", "--", "-"], "-x"),
    (["ruvo", "-t", "a"], "a.txt ab.RVO"),
    (["ruvo", "-t", "a.txt", "-"], "-- -x -q -v"),
    (["ruvo", "-s", "a"], "a.txt ab.RVO"),
    (["ruvo", "-sb", "a.txt", ""], ""),
    (["ruvo", "-s", "--", "a.txt", ""], ""),
    (["ruvo", "--help", ""], ""),
    # The options of a run, anywhere before "--", and their values.
    (["ruvo", "-q", "-"], "-e -d -s -sb -c -cy -cd -t -p --output-dir -n -o --name -q -v"),
    (["ruvo", "-p", "dir", "-s", "a"], "a.txt ab.RVO"),
    (["ruvo", "-q", "-sb", "a.txt", ""], ""),
    (["ruvo", "-d", "x.txt", "-p", ""], "dir"),
    (["ruvo", "-d", "x.txt", "-o", "a"], "a.txt ab.RVO"),
    (["ruvo", "-e", "-", "--name", ""], ""),
]


def check_completion(script, workdir):
    here = os.path.join(workdir, "completion")
    os.makedirs(os.path.join(here, "dir"))
    for name in ("a.txt", "ab.RVO", "-x"):
        open(os.path.join(here, name), "w").close()
    words = "".join(f"t {shlex.join(case)}\n" for case, _ in COMPLETIONS)
    program = (f"source {script}\n"
               "complete -p ruvo >/dev/null || exit 3\n"
               "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _ruvo\n"
               "  printf '%s\\n' \"${COMPREPLY[*]}\"; }\n" + words)
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", program], cwd=here,
                            capture_output=True, text=True)
    expect(result.returncode == 0 and result.stderr == "",
           f"the completion script ({result.returncode}): {result.stderr}")
    for (case, expected), got in zip(COMPLETIONS, result.stdout.splitlines()):
        expect(sorted(got.split()) == sorted(expected.split()),
               f"completing {case} offers {got!r}, not {expected!r}")


EXAMPLE_BLOCK = re.compile(r"```console\n(.*?)```", re.S)
END_OF_COMMAND = "--- end of command ---"


def readme_examples(readme):
    """The README's console examples as (command, expected output) pairs, in
    their order; every line that follows a "$ " line up to the next is the
    command's output."""
    steps = []
    for block in EXAMPLE_BLOCK.findall(open(readme, encoding="utf-8").read()):
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append([line[2:], []])
            else:
                expect(steps, f"a README example begins with a command: {line!r}")
                steps[-1][1].append(line)
    expect(len(steps) >= 10, f"the README's examples were found: {len(steps)} commands")
    return steps


def run_examples(ruvo, readme, workdir):
    """Runs the examples one after the other in one shell, as a user would
    type them, with the installed ruvo first on the PATH."""
    steps = readme_examples(readme)
    script = "".join(f"{command}\necho '{END_OF_COMMAND}'\n" for command, _ in steps)
    env = dict(os.environ, PATH=os.path.dirname(ruvo) + os.pathsep + os.environ["PATH"])
    check = run("bash", "-c", "command -v ruvo", env=env).stdout.strip()
    expect(check == ruvo, f"the examples run the installed ruvo, not {check}")
    script_path = os.path.join(os.path.dirname(workdir), "examples.sh")
    with open(script_path, "w", encoding="utf-8") as f:
        f.write(script)
    result = subprocess.run(["bash", "--norc", "--noprofile", script_path], cwd=workdir,
                            stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
    output = result.stdout.decode().replace("\r", "").split(END_OF_COMMAND + "\n")
    expect(result.stderr == b"", f"the examples write nothing on standard error: {result.stderr!r}")
    for (command, expected), got in zip(steps, output):
        expect(got.splitlines() == expected,
               f"$ {command}\nprinted:\n{got}\nthe README shows:\n" + "\n".join(expected))
    # Nothing half-made is left in any directory the examples wrote in.
    for directory, _, names in os.walk(workdir):
        expect(not any(".ruvo-" in name for name in names), f"a temporary file in {directory}")
    return len(steps)


def apt_get(*args):
    """apt-get, which must neither fail nor warn."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    result = run("apt-get", "-y", "-q", *args, env=env)
    warnings = [line for line in result.stderr.splitlines() if re.match(r"^(W|E):", line)]
    expect(not warnings, f"apt-get {' '.join(args)} warns:\n{result.stderr}")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, source = (os.path.abspath(a) for a in sys.argv[1:])
    global RUVO_FOR_TEXTS
    RUVO_FOR_TEXTS = os.path.join(build, "src", "shell", "ruvo")
    in_ci = os.environ.get("CI") == "true"
    with tempfile.TemporaryDirectory(prefix="ruvo-copy-") as scratch:
        try:
            check_copy_without_git(source, scratch)
        except (Failure, OSError) as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"not installed: {' '.join(missing)}", file=sys.stderr)
        return 1 if in_ci else SKIP
    into_machine = in_ci and os.geteuid() == 0
    installed = False
    with tempfile.TemporaryDirectory(prefix="ruvo-package-") as scratch:
        # apt-get reads the .deb as its own unprivileged user.
        os.chmod(scratch, 0o755)
        try:
            check_cmake_install(build, scratch)
            package = os.path.join(scratch, "package")
            os.mkdir(package)
            deb, changes = build_package(source, package)
            check_package(deb, build)
            notes = run_lintian(changes)
            if into_machine:
                apt_get("install", "--no-install-recommends", deb)
                installed = True
                root = "/"
            else:
                root = os.path.join(scratch, "root")
                run("dpkg", "-x", deb, root)
            ruvo = os.path.join(root, "usr", "bin", "ruvo")
            check_hardening(ruvo)
            check_mail_reading(ruvo, os.path.join(root, packaged_module()), scratch)
            page = os.path.join(root, "usr", "share", "man", "man1", "ruvo.1.gz")
            check_manual(page, os.path.join(source, "docs", "ruvo.1"), into_machine)
            work = os.path.join(scratch, "work")
            os.mkdir(work)
            check_completion(
                os.path.join(root, "usr", "share", "bash-completion", "completions", "ruvo"), work)
            count = run_examples(ruvo, os.path.join(source, "README.md"), work)

            if into_machine:
                apt_get("remove", "ruvo")
                installed = False
                status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "ruvo"],
                                        capture_output=True, text=True).stdout
                expect(status.endswith("not-installed") or status.startswith("deinstall")
                       or status == "", f"ruvo is gone after apt-get remove: {status!r}")
                for path in PACKAGED | {packaged_module()}:
                    expect(not os.path.exists("/" + path), f"/{path} is gone after removal")
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
        finally:
            if installed:
                subprocess.run(["dpkg", "-r", "ruvo"], capture_output=True)
    where = "into the machine" if into_machine else "into a scratch root"
    print(f"installed with cmake; package built, lintian clean, installed {where}, manual read, "
          f"completion checked, {count} README commands checked")
    for note in notes:
        print(f"lintian note: {note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The Debian package as a user gets it: built with cpack from a build
directory, installed, its manual page read with man, the README's examples
run with the installed program, and removed again.

    package_e2e.py BUILD_DIR SOURCE_DIR

Run as root with CI=true, the package is installed into the machine with
dpkg -i and removed with dpkg -r at the end; otherwise it is unpacked with
dpkg -x into a scratch root. Exits 77 (skipped) where there is no dpkg-deb.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
# What the package holds besides its directories.
CONTENTS = {"usr/bin/ruvo", "usr/share/man/man1/ruvo.1.gz", "usr/share/doc/ruvo/README.md"}


class Failure(Exception):
    pass


def run(*args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({result.returncode}):\n"
                      f"{result.stdout}{result.stderr}")
    return result


def expect(condition, message):
    if not condition:
        raise Failure(message)


def build_package(build, scratch):
    run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", scratch)
    debs = [name for name in os.listdir(scratch) if name.endswith(".deb")]
    expect(len(debs) == 1, f"cpack made one .deb: {debs}")
    deb = os.path.join(scratch, debs[0])
    listing = run("dpkg-deb", "--contents", deb).stdout
    files = {line.split()[-1].removeprefix("./") for line in listing.splitlines()
             if not line.startswith("d")}
    expect(files == CONTENTS, f"the package holds {sorted(files)}")
    fields = run("dpkg-deb", "--field", deb, "Package", "Depends").stdout
    expect("Package: ruvo" in fields and "libncursesw6" in fields,
           f"the package's name and dependencies:\n{fields}")
    return deb


def check_manual(page, source):
    expect(os.path.isfile(page), f"the manual page is installed as {page} (does a dpkg "
           "path-exclude in /etc/dpkg/dpkg.cfg.d leave manual pages out?)")
    with gzip.open(page, "rt", encoding="utf-8") as f:
        expect(f.read() == open(source, encoding="utf-8").read(),
               f"{page} is docs/ruvo.1 as it stands")
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                            env=env)
    expect(result.returncode == 0, f"man -l {page} failed: {result.stderr}")
    expect(result.stderr == "", f"man --warnings -l {page} warns:\n{result.stderr}")
    for heading in ("SYNOPSIS", "COMMAND LINE", "FORMATS", "EXIT STATUS", "FILES", "EXAMPLES"):
        expect(re.search(rf"^{heading}$", result.stdout, re.M) is not None,
               f"the manual has the section {heading}")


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


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, source = (os.path.abspath(a) for a in sys.argv[1:])
    if shutil.which("dpkg-deb") is None:
        print("dpkg-deb is not installed", file=sys.stderr)
        return SKIP
    into_machine = os.environ.get("CI") == "true" and os.geteuid() == 0
    installed = False
    with tempfile.TemporaryDirectory(prefix="ruvo-package-") as scratch:
        try:
            # The install rules alone, as cmake --install runs them.
            prefix = os.path.join(scratch, "prefix")
            run("cmake", "--install", build, "--prefix", prefix)
            for path in ("bin/ruvo", "share/man/man1/ruvo.1.gz"):
                expect(os.path.isfile(os.path.join(prefix, path)), f"cmake --install put {path}")

            deb = build_package(build, os.path.join(scratch, "package"))
            if into_machine:
                result = run("dpkg", "-i", deb)
                installed = True
                expect("warning" not in result.stderr.lower(), f"dpkg -i warns:\n{result.stderr}")
                root = "/"
            else:
                root = os.path.join(scratch, "root")
                run("dpkg", "-x", deb, root)
            ruvo = os.path.join(root, "usr", "bin", "ruvo")
            page = os.path.join(root, "usr", "share", "man", "man1", "ruvo.1.gz")
            check_manual(page, os.path.join(source, "docs", "ruvo.1"))
            work = os.path.join(scratch, "work")
            os.mkdir(work)
            count = run_examples(ruvo, os.path.join(source, "README.md"), work)

            if into_machine:
                result = run("dpkg", "-r", "ruvo")
                installed = False
                expect("warning" not in result.stderr.lower(), f"dpkg -r warns:\n{result.stderr}")
                status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "ruvo"],
                                        capture_output=True, text=True).stdout
                expect(status.endswith("not-installed") or status == "",
                       f"ruvo is gone after dpkg -r: {status!r}")
                for path in ("/usr/bin/ruvo", "/usr/share/man/man1/ruvo.1.gz",
                             "/usr/share/doc/ruvo"):
                    expect(not os.path.exists(path), f"{path} is gone after dpkg -r")
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
        finally:
            if installed:
                subprocess.run(["dpkg", "-r", "ruvo"], capture_output=True)
    where = "into the machine" if into_machine else "into a scratch root"
    print(f"package built, installed {where}, manual read, {count} README commands checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())

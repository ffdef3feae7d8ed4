#!/usr/bin/env python3
"""Runs the shell blocks of the documents as a reader would: every block
fenced as `sh`, in the order of its page, in one shell per page, from the top
of a scratch copy of what ./run.sh leaves (dist/x86 and dist/x64 with the
modules, dist/bin/msgtool installed from the tool preset's build as run.sh
installs it, the source tree's folders and build/ beside them), with HOME in
the scratch directory. A block whose first line is a comment
`# not run by the tests: REASON` is skipped and listed. Every fence names its
kind (sh, text, xml, ...), so that a reader tells commands from the rest.

    run_blocks.py SOURCE_DIR WORK_DIR PAGE...

Exit status 0 when every block ran, 1 naming the page and line of the block
that failed, with the shell's output.
"""
import os
import re
import shutil
import subprocess
import sys

FENCE = re.compile(r"^```(\S*)\s*$")
SKIP = re.compile(r"^# not run by the tests: \S")


def blocks(page):
    """(first line number, kind, lines) of each fenced block of the page."""
    found, current = [], None
    with open(page, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            match = FENCE.match(line.rstrip("\n"))
            if current is None and match:
                if not match.group(1):
                    sys.exit(f"{page}:{number}: a block without its kind (```sh, ```text, ...)")
                current = (number + 1, match.group(1), [])
            elif current is not None and line.rstrip("\n") == "```":
                found.append(current)
                current = None
            elif current is not None:
                current[2].append(line)
    if current is not None:
        sys.exit(f"{page}:{current[0] - 1}: a block without its end")
    return found


def scratch_clone(source, work, name):
    """The top of the clone after ./run.sh, in WORK/NAME."""
    top = os.path.join(work, name)
    os.makedirs(os.path.join(top, "dist", "x86"))
    os.makedirs(os.path.join(top, "dist", "x64"))
    for entry in os.listdir(source):
        if entry not in ("dist", ".git"):
            os.symlink(os.path.join(source, entry), os.path.join(top, entry))
    # As run.sh leaves them.
    shutil.copy(os.path.join(source, "build/win32/Messages.dll"), os.path.join(top, "dist/x86"))
    shutil.copy(os.path.join(source, "build/win64/Messages.dll"), os.path.join(top, "dist/x64"))
    subprocess.run(["cmake", "--install", os.path.join(source, "build/tool"), "--component",
                    "msgtool", "--prefix", os.path.join(top, "dist")],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(top, "home"))
    return top


def main():
    source, work, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = 0
    for page in pages:
        name = os.path.relpath(page, source)
        script, ran, skipped = ["set -e"], 0, []
        for line, kind, text in blocks(page):
            if kind != "sh":
                continue
            if text and SKIP.match(text[0]):
                skipped.append(f"{name}:{line}: {text[0].strip()[2:]}")
                continue
            ran += 1
            script += [f"echo '== {name}:{line}'", "".join(text)]
        top = scratch_clone(source, work, name.replace("/", "_"))
        env = dict(os.environ, HOME=os.path.join(top, "home"))
        result = subprocess.run(
            ["bash", "-c", "trap 'echo \"docs: the block failed with status $?\" >&2' ERR\n" +
             "\n".join(script)], cwd=top, env=env, capture_output=True, text=True)
        for line in skipped:
            print("not run:", line)
        if result.returncode != 0:
            print(result.stdout[-6000:])
            print(result.stderr[-6000:], file=sys.stderr)
            last = re.findall(r"^== (\S+)$", result.stdout, re.M)
            print(f"FAILED: {last[-1] if last else name}: the block failed "
                  f"(status {result.returncode})")
            failures += 1
        else:
            print(f"ok: {name}: {ran} blocks ran as shown")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""msgtool harvest on the command line: exit status 0 with output; otherwise
one line "msgtool: ..." on standard error, nothing on standard output, and
status 1 for a module without a registration script, 2 for every error.

Usage: cli_errors.py MSGTOOL PRODUCT NO_SCRIPT_MODULE NOT_A_MODULE
"""
import os
import subprocess
import sys
import tempfile

msgtool, product, no_script, not_pe = sys.argv[1:5]
longest = "C:\\" + "m" * 252 + ".dll"  # 259 units
assert len(longest) == 259
path = ["--install-path", "C:\\M.dll"]
scratch = tempfile.mkdtemp(prefix="harvest_cli_")
copy = os.path.join(scratch, "copy.dll")
with open(product, "rb") as source, open(copy, "wb") as target:
    target.write(source.read())

CASES = [
    # (what, arguments, standard input, status, error line or None)
    ("a path of 259 units", ["harvest", product, "--install-path", longest], None, 0, None),
    ("the module through a pipe", ["harvest", "-", *path], product, 0, None),
    ("a path of 260 units", ["harvest", product, "--install-path", longest + "x"], None, 2,
     f"{product}: the install path has 260 units; the module refuses paths of 260 units or more"),
    ("no registration script", ["harvest", no_script, *path], None, 1,
     f"{no_script}: no registration script (resource REGISTRY 101)"),
    ("not a module", ["harvest", not_pe, *path], None, 2, f"{not_pe}: not a PE image (no MZ header)"),
    ("not a module through a pipe", ["harvest", "-", *path], not_pe, 2,
     "standard input: not a PE image (no MZ header)"),
    ("nothing through a pipe", ["harvest", "-", *path], os.devnull, 2, "standard input: empty"),
    ("a missing file", ["harvest", "/nonexistent/M.dll", *path], None, 2,
     "/nonexistent/M.dll: No such file or directory"),
    ("a directory", ["harvest", scratch, *path], None, 2, f"{scratch}: Is a directory"),
    ("the output in a missing directory", ["harvest", product, *path, "-o", "/nonexistent/M.reg"], None, 2,
     "/nonexistent/M.reg: No such file or directory"),
    ("the output named as the module", ["harvest", copy, *path, "-o", copy], None, 2,
     f"{copy}: the same file as the input {copy}; write the output elsewhere"),
    ("an unknown code page", ["harvest", product, *path, "--codepage", "932"], None, 2,
     f"{product}: code page 932 is not one harvest reads (1252, 65001, 20127)"),
    *((f"--remove with {form}", ["harvest", product, *path, "--format", form, "--remove"], None, 2,
       f"{product}: --remove writes the .reg removal form; a WiX fragment removes its entries on "
       "uninstall itself") for form in ("wxs", "wxs3")),
    ("--alone without --remove", ["harvest", product, *path, "--alone"], None, 2,
     f"{product}: --alone qualifies --remove"),
    ("--remove --alone", ["harvest", product, *path, "--remove", "--alone"], None, 0, None),
    ("no install path", ["harvest", product], None, 2, "harvest: --install-path is required"),
    ("an unknown format", ["harvest", product, *path, "--format", "msi"], None, 2,
     "harvest: --format: msi not in {reg,wxs,wxs3}"),
    ("a typing error", ["harvset", product], None, 2,
     "'harvset' is not a command; did you mean 'harvest'?"),
]

failures = 0
for what, args, stdin, status, line in CASES:
    with open(stdin or os.devnull, "rb") as source:
        run = subprocess.run([msgtool, *args], stdin=source, capture_output=True)
    expected_err = b"" if line is None else f"msgtool: {line}\n".encode()
    ok = run.returncode == status and run.stderr == expected_err and (bool(run.stdout) == (status == 0))
    print(f"{'ok' if ok else 'FAILED'}: {what}: status {run.returncode}, {run.stderr!r}")
    failures += not ok
with open(copy, "rb") as kept, open(product, "rb") as source:
    if kept.read() != source.read():
        print("FAILED: the module named as the output was changed")
        failures += 1
subprocess.run(["rm", "-rf", scratch])
sys.exit(1 if failures else 0)

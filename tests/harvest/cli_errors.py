#!/usr/bin/python3
"""msgtool harvest on the command line: exit status 0 with output, or 2 with
one line "msgtool: FILE: <what is wrong>" on standard error and nothing on
standard output.

Usage: cli_errors.py MSGTOOL PRODUCT NO_SCRIPT_MODULE NOT_A_MODULE
"""
import subprocess
import sys

msgtool, product, no_script, not_pe = sys.argv[1:5]
longest = "C:\\" + "m" * 252 + ".dll"  # 259 units
assert len(longest) == 259

CASES = [
    # (what, file, options, status, error line after "msgtool: FILE: ")
    ("a path of 259 units", product, ["--install-path", longest], 0, None),
    ("a path of 260 units", product, ["--install-path", longest + "x"], 2,
     "the install path has 260 units; the module refuses paths of 260 units or more"),
    ("no registration script", no_script, ["--install-path", "C:\\M.dll"], 2,
     "no registration script (resource REGISTRY 101)"),
    ("not a module", not_pe, ["--install-path", "C:\\M.dll"], 2, "not a PE image (no MZ header)"),
    ("an unknown code page", product, ["--install-path", "C:\\M.dll", "--codepage", "932"], 2,
     "code page 932 is not one harvest reads (1252, 65001, 20127)"),
    ("--remove with wxs", product, ["--install-path", "C:\\M.dll", "--format", "wxs", "--remove"], 2,
     "--remove writes the .reg removal form; a WiX fragment removes its entries on uninstall itself"),
]

failures = 0
for what, module, options, status, line in CASES:
    run = subprocess.run([msgtool, "harvest", module, *options], capture_output=True)
    expected_err = b"" if line is None else f"msgtool: {module}: {line}\n".encode()
    ok = run.returncode == status and run.stderr == expected_err and (bool(run.stdout) == (status == 0))
    print(f"{'ok' if ok else 'FAILED'}: {what}: status {run.returncode}, {run.stderr!r}")
    failures += not ok
sys.exit(1 if failures else 0)

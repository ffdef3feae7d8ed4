#!/usr/bin/env python3
"""msgtool's manual cannot drift from the tool: the reference of
docs/msgtool.md is what make_man.py writes from `msgtool --help` and each
`msgtool COMMAND --help` (as the manual page is), and every msgtool command
line the pages show, in their blocks and in their inline code, uses only
options that command has.

    manual_test.py MSGTOOL MAKE_MAN.PY MANUAL.md PAGE...
"""
import os
import re
import subprocess
import sys

# A msgtool command line in a page: the program (msgtool, or a path ending in
# it), the command and what follows up to the end of the shell command.
COMMAND = re.compile(r"(?:^|[\s(`])(?:[\w./$~-]*/)?msgtool +([a-z]+)([^`|;&)<>\n]*)")
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z-]*)")


def options_of(make_man, msgtool, *command):
    """The long options of `msgtool [COMMAND] --help`."""
    _, _, sections, _ = make_man.parse(make_man.run_help(msgtool, *command))
    return {o for name, _ in sections.get("Options", []) for o in OPTION.findall(name)}


def main():
    msgtool, make_man_path, manual, pages = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    failures = subprocess.run([sys.executable, make_man_path, "--markdown", "--check", msgtool,
                               manual]).returncode != 0
    # The manual page's writer, whose reading of the help this test shares.
    sys.path.insert(0, os.path.dirname(os.path.abspath(make_man_path)))
    import make_man  # noqa: E402
    _, _, sections, _ = make_man.parse(make_man.run_help(msgtool))
    common = options_of(make_man, msgtool)
    commands = {name: options_of(make_man, msgtool, name) | common
                for name, _ in sections.get("Subcommands", [])}
    checked = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        # The reference is the help itself.
        text = text.split(make_man.BEGIN)[0]
        for number, line in enumerate(text.replace("\\\n", " ").split("\n"), 1):
            for command, rest in COMMAND.findall(line):
                if command not in commands:
                    continue
                checked += 1
                for option in OPTION.findall(rest):
                    if option not in commands[command]:
                        print(f"{page}: 'msgtool {command}' has no option {option}: {line.strip()}")
                        failures = True
    print(f"ok: the reference is msgtool's help; {checked} command lines checked"
          if not failures else "FAILED")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Where the bytes of Messages.dll come from.

Usage: scripts/size-report.py [PRESET ...]      (default: win32 win64)

For each preset's build tree (build/PRESET, built first), links the module
once more with a linker map (same command, output to build/PRESET/size/),
and prints the stripped size, the size of each section, and the bytes of
each loaded section that each archive, object and archive member contributes.
"""
import collections
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOADED = {'.text', '.data', '.rdata', '.eh_frame', '.pdata', '.xdata', '.edata', '.idata',
          '.CRT', '.tls', '.rsrc', '.reloc'}


def link_command(build):
    out = subprocess.run(['ninja', '-C', build, '-t', 'commands', 'Messages.dll'],
                         check=True, capture_output=True, text=True).stdout
    line = out.strip().splitlines()[-1]
    # ": && <link> && :" as CMake's Ninja generator writes it.
    line = line.strip().removeprefix(': &&').removesuffix('&& :').strip()
    return shlex.split(line)


def contributions(map_file):
    """Bytes of the loaded sections by archive, and by archive member."""
    archives, members = collections.Counter(), collections.Counter()
    output = None
    pending = False
    for line in open(map_file, encoding='utf-8', errors='replace'):
        head = re.match(r'^(\.\S+)', line)
        if head:
            output = head.group(1)
            continue
        if output not in LOADED:
            continue
        m = re.match(r'^ \.\S+\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)', line)
        if not m:
            if re.match(r'^ \.\S+$', line):
                pending = True
                continue
            m = re.match(r'^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S+)', line) if pending else None
            pending = False
            if not m:
                continue
        size, origin = int(m.group(1), 16), m.group(2)
        archive = os.path.basename(re.sub(r'\(.*', '', origin))
        member = re.search(r'\((.*)\)', origin)
        archives[archive] += size
        members[f'{archive}({member.group(1)})' if member else archive] += size
    return archives, members


def report(preset):
    build = os.path.join(ROOT, 'build', preset)
    subprocess.run(['cmake', '--build', '--preset', preset, '--target', 'Messages'],
                   cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    work = os.path.join(build, 'size')
    os.makedirs(work, exist_ok=True)
    command = [a for a in link_command(build) if a != '-s']
    out = command.index('-o')
    command[out + 1] = os.path.join(work, 'Messages.dll')
    command.append('-Wl,-Map,' + os.path.join(work, 'Messages.map'))
    subprocess.run(command, cwd=build, check=True)
    strip = command[0].split('-w64-mingw32-')[0] + '-w64-mingw32-strip'
    stripped = os.path.join(work, 'Messages-stripped.dll')
    subprocess.run([strip, '-o', stripped, os.path.join(work, 'Messages.dll')], check=True)
    shipped = os.path.getsize(os.path.join(build, 'Messages.dll'))
    print(f'== {preset}: Messages.dll {shipped} bytes '
          f'(relinked with a map and stripped: {os.path.getsize(stripped)})')
    headers = subprocess.run([strip.replace('strip', 'objdump'), '-h', stripped],
                             check=True, capture_output=True, text=True).stdout
    for m in re.finditer(r'^\s+\d+\s+(\S+)\s+([0-9a-f]+)', headers, re.M):
        print(f'  section {m.group(1):10} {int(m.group(2), 16):7}')
    archives, members = contributions(os.path.join(work, 'Messages.map'))
    print('  loaded bytes by archive or object:')
    for name, size in archives.most_common():
        if size >= 256:
            print(f'  {size:7}  {name}')
    print(f'  {sum(archives.values()):7}  in all')
    print('  the largest members:')
    for name, size in members.most_common(12):
        print(f'  {size:7}  {name}')


for preset in sys.argv[1:] or ['win32', 'win64']:
    report(preset)

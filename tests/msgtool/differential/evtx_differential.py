#!/usr/bin/env python3
"""msgtool evtx against the platform: a log of the agent's events (every
catalog message under the module's own sources, with plain strings, strings
holding %, %%N, line breaks and non-ASCII text, and one string short),
written twice over by the test-log writer in several chunks with one chunk
of the first copy damaged (so that every event is read at least once), read
by `msgtool evtx --module` and each event's text compared, unit for unit,
with what FormatMessageW gives for that identifier and those strings from the
module under wine: each %%N replaced by message N of the parameter file
(kernelbase.dll) as FormatMessageW gives it with FORMAT_MESSAGE_IGNORE_INSERTS,
a missing string N given as the text "%N".

    evtx_differential.py --msgtool MSGTOOL --evtx-write EVTX_WRITE --wine-run SCRIPT
                         --driver EXE --module Messages.dll --kernelbase kernelbase.dll
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'evtx'))
from agent_events import events  # noqa: E402
from differential import argument_kinds, driver_argument, printable, units_of  # noqa: E402

PARAMETER = re.compile(r'%%(\d+)')
# The chunk the writer damages: its records are reported and skipped.
DAMAGED_CHUNK = 1


def wine_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def run_driver(options, scratch, name, requests):
    path = os.path.join(scratch, name)
    with open(path, 'w', newline='\n') as f:
        f.write(''.join('\t'.join(fields) + '\n' for fields in requests))
    run = subprocess.run([options.wine_run, options.driver, wine_path(path),
                          wine_path(options.module), wine_path(options.kernelbase)],
                         capture_output=True, text=True)
    answers = run.stdout.splitlines()
    if run.returncode != 0 or len(answers) != len(requests):
        sys.exit('the driver answered %d of %d requests (status %d): %s'
                 % (len(answers), len(requests), run.returncode, run.stderr[-500:]))
    result = []
    for answer in answers:
        status, value = answer.split('\t')
        result.append(('ok', [int(value[i:i + 4], 16) for i in range(0, len(value), 4)])
                      if status == 'ok' else ('err', int(value)))
    return result


def main():
    parser = argparse.ArgumentParser()
    for name in ('msgtool', 'evtx-write', 'wine-run', 'driver', 'module', 'kernelbase'):
        parser.add_argument('--' + name, required=True)
    options = parser.parse_args()
    agent = events(options.msgtool, options.module, ['plain', 'tricky', 'short'])
    listing = {int(m['id'], 16): m for m in json.loads(subprocess.run(
        [options.msgtool, 'list', '--json', options.module], check=True,
        capture_output=True).stdout)['messages']}
    with open(options.module, 'rb') as f:
        image = f.read()
    pe = int.from_bytes(image[0x3C:0x40], 'little')
    bits = 64 if int.from_bytes(image[pe + 24:pe + 26], 'little') == 0x20B else 32

    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, 'agent.evtx')
        subprocess.run([options.evtx_write, log, '--damage-chunk', str(DAMAGED_CHUNK)],
                       input=''.join(json.dumps(e) + '\n' for e in agent * 2).encode(),
                       check=True)
        run = subprocess.run([options.msgtool, 'evtx', log, '--module', options.module,
                              '--parameter-file', options.kernelbase, '--format', 'json'],
                             capture_output=True)
        rows = [json.loads(line) for line in run.stdout.decode().splitlines()]
        warnings = run.stderr.decode().splitlines()
        if run.returncode != 2 or not warnings:
            sys.exit('msgtool evtx: status %d and %d warnings for a log with a damaged chunk'
                     % (run.returncode, len(warnings)))

        # The parameter messages the strings name, from kernelbase.dll (module 1).
        numbers = sorted({int(n) for e in agent for s in e['strings']
                          for n in PARAMETER.findall(s)})
        texts = run_driver(options, scratch, 'parameters.txt',
                           [['1', str(n), '0', '1', '-1'] for n in numbers])
        parameters = {n: ''.join(map(chr, t[1])) for n, t in zip(numbers, texts) if t[0] == 'ok'}

        def expand(text):
            return PARAMETER.sub(lambda m: parameters.get(int(m.group(1)), m.group(0)), text)

        requests, compared = [], []
        for row in rows:
            event = agent[(row['record'] - 1) % len(agent)]
            ident = (event['qualifiers'] << 16) | event['id']
            kinds = argument_kinds(listing[ident]['signature'])
            strings = [expand(s) for s in event['strings']]
            strings += ['%%%d' % n for n in range(len(strings) + 1,
                                                   listing[ident]['inserts'] + 1)]
            requests.append(['0', str(ident), '0', '0', str(len(strings))] +
                            [driver_argument(kinds.get(i + 1, 'w'), s, bits)
                             for i, s in enumerate(strings)])
            compared.append((row, event))
        theirs = run_driver(options, scratch, 'events.txt', requests)

    mismatches = []
    for (row, event), platform in zip(compared, theirs):
        mine = ('ok', units_of(row['text'])) if 'text' in row else ('err', row.get('error'))
        if mine[0] != platform[0] or (mine[0] == 'ok' and mine[1] != platform[1]):
            mismatches.append((row, mine, platform))
    skipped = 2 * len(agent) - len(rows)
    unread = len(agent) - len({(row['record'] - 1) % len(agent) for row in rows})
    print('evtx differential: %d events twice over (%d-bit module), %d in the damaged chunk '
          'skipped with %d warnings, %d events never read, %d rendered alike by msgtool evtx and '
          'FormatMessageW' % (len(agent), bits, skipped, len(warnings), unread,
                              len(rows) - len(mismatches)))
    for row, mine, platform in mismatches[:25]:
        print('MISMATCH record %d %s strings %r' % (row['record'], row['id'], row['strings']))
        print('   msgtool: %s %s' % (mine[0], printable(mine[1]) if mine[0] == 'ok' else mine[1]))
        print('   wine:    %s %s' % (platform[0], printable(platform[1])
                                     if platform[0] == 'ok' else platform[1]))
    failed = mismatches or unread or skipped <= 0 or not parameters
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())

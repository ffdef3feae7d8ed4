#!/usr/bin/env python3
"""The agent's events as the event log stores them, as JSON lines for the
test-log writer (evtx_write): every catalog message of the module once per
argument set, under the module's own event sources (the log VTRA, read from
the module's registration by `msgtool harvest`), its identifier split into
the event id (low 16 bits) and the qualifiers (high 16 bits), its level from
its severity.

    agent_events.py --msgtool MSGTOOL --module Messages.dll [--sets plain,tricky,short]

Argument sets: plain ("<insert N>"), tricky (strings with %, %%N, line
breaks, non-ASCII text and nothing), short (one string fewer than the text
uses: the insert shows as written).
"""

import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'differential'))
from differential import TRICKY_NUMBERS, argument_kinds  # noqa: E402

# Severity (bits 31-30) -> System/Level as the platform writes it for the
# event type the agent reports: success and information 4, warning 3, error 2.
LEVELS = {'Success': 4, 'Informational': 4, 'Warning': 3, 'Error': 2}

TRICKY = ['50% done %1 %n %%', 'line one\r\nline two\nthree', '',
          '\u00fcn\u00efc\u00f6de \u263a \U0001d11e', 'Failed: %%5', '<&"\'>']

# 2026-12-15T00:00:00Z as a FILETIME; each event one millisecond later.
FIRST_TIME = 134417664000000000


def sources_of(msgtool, module):
    reg = subprocess.run([msgtool, 'harvest', module, '--install-path', 'C:\\M\\Messages.dll'],
                         check=True, capture_output=True).stdout.decode('utf-16')
    return re.findall(r'^\[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog'
                      r'\\VTRA\\([^\]\\]+)\]', reg, re.MULTILINE)


def events(msgtool, module, sets):
    messages = json.loads(subprocess.run([msgtool, 'list', '--json', module], check=True,
                                         capture_output=True).stdout)['messages']
    sources = sources_of(msgtool, module)
    out = []
    for label in sets:
        for index, m in enumerate(messages):
            ident = int(m['id'], 16)
            count = m['inserts']
            # Typed inserts (%2!x!) take numbers, written as text as the event stores them.
            kinds = argument_kinds(m['signature'])
            if label == 'plain':
                strings = ['%d' % (1000 + i) if kinds.get(i) == 'n' else '<insert %d>' % i
                           for i in range(1, count + 1)]
            elif label == 'tricky':
                strings = [TRICKY_NUMBERS[i % len(TRICKY_NUMBERS)] if kinds.get(i) == 'n'
                           else TRICKY[(index + i) % len(TRICKY)] for i in range(1, count + 1)]
            elif label == 'short':
                # The last string missing: its insert shows as written (a typed insert fails).
                if count == 0 or kinds.get(count) == 'n':
                    continue
                strings = ['%d' % i if kinds.get(i) == 'n' else 's%d' % i for i in range(1, count)]
            else:
                sys.exit('unknown argument set ' + label)
            out.append({'provider': sources[index % len(sources)], 'id': ident & 0xFFFF,
                        'qualifiers': ident >> 16, 'level': LEVELS[m['severity']],
                        'channel': 'VTRA', 'computer': 'BUILD-07',
                        'time': FIRST_TIME + len(out) * 10000, 'strings': strings})
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--msgtool', required=True)
    parser.add_argument('--module', required=True)
    parser.add_argument('--sets', default='plain,tricky,short')
    options = parser.parse_args()
    for event in events(options.msgtool, options.module, options.sets.split(',')):
        print(json.dumps(event, ensure_ascii=False))


if __name__ == '__main__':
    main()

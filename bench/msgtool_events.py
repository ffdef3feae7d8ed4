#!/usr/bin/env python3
"""Writes the events of msgtool's benchmark: COUNT events from a module's
catalog, each with insertion strings (text for the string inserts, numbers
for the typed ones), in two forms holding the same events:

    msgtool_events.py MSGTOOL MODULE COUNT EVENTS.jsonl EVENTS.txt [MIX]

MIX is how the events are chosen:
  drawn   (default) messages drawn at random (seeded), each with the strings
          its message takes;
  nine    every catalog message in turn, each with nine strings whatever
          its message takes (the rest unused, as an agent's events carry
          them).

EVENTS.jsonl is `msgtool render`'s input; EVENTS.txt holds the same events as
FormatMessageW calls (tests/msgtool/differential/format_requests.h) for the
platform's loop and msgtool's formatting step alone.
"""

import functools
import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'tests', 'msgtool', 'differential'))
from differential import argument_kinds, driver_argument  # noqa: E402

WORDS = ['agent', 'Monitor', 'w3wp.exe', 'C:\\Program Files\\VTRA Agent', 'Host: build-07',
         'timeout after 30 s', '0x80070005', 'IIS', 'session 4711', '50% of quota']
MIXES = ('drawn', 'nine')


def main(argv):
    msgtool, module, count, jsonl, txt = argv[1], argv[2], int(argv[3]), argv[4], argv[5]
    mix = argv[6] if len(argv) > 6 else 'drawn'
    if mix not in MIXES:
        sys.exit('msgtool_events.py: MIX is one of ' + ', '.join(MIXES))
    messages = json.loads(subprocess.run([msgtool, 'list', '--json', module], check=True,
                                         capture_output=True).stdout)['messages']
    pe_bits = 64 if b'\x0b\x02' == open(module, 'rb').read()[
        int.from_bytes(open(module, 'rb').read()[0x3C:0x40], 'little') + 24:][:2] else 32
    argument = functools.lru_cache(maxsize=None)(lambda kind, text: driver_argument(kind, text, pe_bits))
    rng = random.Random(11)
    with open(jsonl, 'w', newline='\n') as out_json, open(txt, 'w', newline='\n') as out_txt:
        for n in range(count):
            m = rng.choice(messages) if mix == 'drawn' else messages[n % len(messages)]
            kinds = argument_kinds(m['signature'])
            strings = [str(rng.randrange(0, 100000)) if kinds.get(i) == 'n' else rng.choice(WORDS)
                       for i in range(1, (m['inserts'] if mix == 'drawn' else 9) + 1)]
            out_json.write(json.dumps({'id': m['id'], 'strings': strings}) + '\n')
            fields = ['0', str(int(m['id'], 16)), '0', '0', str(len(strings))]
            fields += [argument(kinds.get(i + 1, 'w'), s) for i, s in enumerate(strings)]
            out_txt.write('\t'.join(fields) + '\n')


if __name__ == '__main__':
    main(sys.argv)

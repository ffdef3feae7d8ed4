#!/usr/bin/env python3
"""Writes the events of msgtool's benchmark: COUNT events drawn (seeded) from
a module's catalog, each with its insertion strings (text for the string
inserts, numbers for the typed ones), in two forms holding the same events:

    msgtool_events.py MSGTOOL MODULE COUNT EVENTS.jsonl EVENTS.txt

EVENTS.jsonl is `msgtool render`'s input; EVENTS.txt holds the same events as
FormatMessageW calls (tests/msgtool/differential/format_requests.h) for the
platform's loop and msgtool's formatting step alone.
"""

import json
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'tests', 'msgtool', 'differential'))
from differential import argument_kinds, driver_argument  # noqa: E402

WORDS = ['agent', 'Monitor', 'w3wp.exe', 'C:\\Program Files\\VTRA Agent', 'Host: build-07',
         'timeout after 30 s', '0x80070005', 'IIS', 'session 4711', '50% of quota']


def main(argv):
    msgtool, module, count, jsonl, txt = argv[1], argv[2], int(argv[3]), argv[4], argv[5]
    messages = json.loads(subprocess.run([msgtool, 'list', '--json', module], check=True,
                                         capture_output=True).stdout)['messages']
    pe_bits = 64 if b'\x0b\x02' == open(module, 'rb').read()[
        int.from_bytes(open(module, 'rb').read()[0x3C:0x40], 'little') + 24:][:2] else 32
    rng = random.Random(11)
    with open(jsonl, 'w', newline='\n') as out_json, open(txt, 'w', newline='\n') as out_txt:
        for _ in range(count):
            m = rng.choice(messages)
            kinds = argument_kinds(m['signature'])
            strings = [str(rng.randrange(0, 100000)) if kinds.get(i) == 'n' else rng.choice(WORDS)
                       for i in range(1, m['inserts'] + 1)]
            out_json.write(json.dumps({'id': m['id'], 'strings': strings}) + '\n')
            fields = ['0', str(int(m['id'], 16)), '0', '0', str(len(strings))]
            fields += [driver_argument(kinds.get(i + 1, 'w'), s, pe_bits)
                       for i, s in enumerate(strings)]
            out_txt.write('\t'.join(fields) + '\n')


if __name__ == '__main__':
    main(sys.argv)

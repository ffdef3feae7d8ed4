#!/usr/bin/env python3
"""msgtool against the platform: every message rendered by `msgtool render`
(and a sample by `msgtool show`) and by FormatMessageW under wine, compared
unit for unit.

    differential.py --msgtool MSGTOOL --wine-run SCRIPT --driver EXE \
        --catalog Messages.dll --cases FormatCases.dll

The catalog module's messages are rendered with four argument sets: none
(a null argument array), plain strings, strings holding %, line breaks and
non-ASCII text, and edge numbers for the typed inserts; plain strings also
at line widths 40 and 255. The hand-made messages of FormatCases.dll cover
every escape, insert form and line-width case, each with its own arguments,
at widths 0, 1, 5, 10, 20, 254 and 255, with and without ignoring inserts.

Where wine's FormatMessageW and the platform's documented behaviour differ,
msgtool follows the documentation; those cases are listed in
WINE_DIFFERENCES below, checked to still differ, and reported.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# Wine differs from the documented behaviour here (msgtool follows the
# documentation). Each entry: (module, message id, condition on the width,
# what happens).
WINE_DIFFERENCES = [
    ('cases', 0x01, lambda width: width != 0,
     '%t: documented as a tab; wine writes CR LF instead whenever the line width is not 0'),
    ('cases', 0x0E, lambda width: width != 0,
     '%t: documented as a tab; wine writes CR LF instead whenever the line width is not 0'),
]

CASE_ARGUMENTS = {
    0x03: ['one', 'two', 'three', '4', '5', '6', '7', '8', 'nine', 'ten', 'eleven'],
    0x04: ['42', '4294967295', '-7', '0x1F', '8', '255', '-3', '5', '17', '31', '8', '7'],
    0x05: ['70000', '4294967295', '-1', '0x123456789', '-5', '-6', '300', '-7', '0xABCDEF',
           '42', '0'],
    0x06: ['abc', 'abc', 'abcdef', 'abc', 'ANSI text', 'hs ansi', 'wide \u263a', 'ab'],
    0x07: ['8', 'str', '8', '2', 'abcdef', '-6', '31'],
    0x08: ['65', '66', '0x263A', '0x41'],
    0x09: ['1', '2', '3', '4', 'five'],
    0x0A: ['INSERTED TEXT'],
    0x0F: ['INSERTED TEXT', 'x y'],
    0x11: ['5'],
    0x12: [str(i) for i in range(1, 13)],
    0x14: ['whole', 'whole', 'whole', 'whole', 'whole', '0', '0', 'whole'],
}
CASE_WIDTHS = [0, 1, 5, 10, 20, 254, 255]

TRICKY_STRINGS = ['50% done %1 %n %%', 'line one\r\nline two\nthree\rfour', '',
                  '\u00fcn\u00efc\u00f6de \u263a \U0001d11e', '  spaced  ', '%0 stops nothing']
TRICKY_NUMBERS = ['-7', '0x1F', '4294967295', '-2147483648', '0']
EDGE_NUMBERS = ['18446744073709551615', '-9223372036854775808', '0xFFFFFFFF', '2147483648', '1']

SIZE_PREFIX = re.compile(r'(I64|I32|ll|hh|h|l|w|I|z|j|t)?')


def argument_kinds(signature):
    """Argument number -> 'n' (number), 'a' (ANSI string) or 'w' (string)."""
    kinds = {}
    for m in re.finditer(r'%(\d+)(?:!([^!]*)!)?', signature):
        number, fmt = int(m.group(1)), m.group(2) if m.group(2) is not None else 's'
        rest = fmt.lstrip('-+ #0')
        stars = 0
        if rest.startswith('*'):
            stars += 1
            rest = rest[1:]
        else:
            rest = rest.lstrip('0123456789')
        if rest.startswith('.'):
            rest = rest[1:]
            if rest.startswith('*'):
                stars += 1
                rest = rest[1:]
            else:
                rest = rest.lstrip('0123456789')
        prefix = SIZE_PREFIX.match(rest).group(0)
        conversion = rest[len(prefix):len(prefix) + 1]
        for k in range(stars):
            kinds[number + k] = 'n'
        if conversion and conversion in 'diuoxXcCp':
            kind = 'n'
        elif (conversion == 's' and prefix.startswith('h')) or \
             (conversion == 'S' and prefix not in ('l', 'w')):
            kind = 'a'
        else:
            kind = 'w'
        kinds.setdefault(number + stars, kind)
    return kinds


def number_value(text, bits):
    value = int(text, 0) if not text.lstrip('+-').startswith('0') or 'x' in text.lower() \
        else int(text, 10)
    return value % (1 << bits)


def driver_argument(kind, text, bits):
    if kind == 'n':
        return 'n:%d' % number_value(text, bits)
    if kind == 'a':
        return 'a:' + text.encode('cp1252').hex()
    units = text.encode('utf-16-le')
    return 'w:' + ''.join('%04x' % int.from_bytes(units[i:i + 2], 'little')
                          for i in range(0, len(units), 2))


def units_of(text):
    data = text.encode('utf-16-le', 'surrogatepass')
    return [int.from_bytes(data[i:i + 2], 'little') for i in range(0, len(data), 2)]


def printable(units):
    return ''.join(chr(u) if 0x20 <= u < 0x7F else '\\u%04X' % u for u in units)


class Case:
    def __init__(self, module, message, arguments, width, ignore, label):
        self.module, self.message, self.arguments = module, message, arguments
        self.width, self.ignore, self.label = width, ignore, label


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--msgtool', required=True)
    parser.add_argument('--wine-run', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--catalog', required=True)
    parser.add_argument('--cases', required=True)
    options = parser.parse_args()
    modules = {'catalog': options.catalog, 'cases': options.cases}
    order = ['catalog', 'cases']

    listing, bits = {}, {}
    for name, path in modules.items():
        out = subprocess.run([options.msgtool, 'list', '--json', path], check=True,
                             capture_output=True).stdout
        listing[name] = json.loads(out)['messages']
        with open(path, 'rb') as f:
            image = f.read()
        pe = int.from_bytes(image[0x3C:0x40], 'little')
        magic = int.from_bytes(image[pe + 24:pe + 26], 'little')
        bits[name] = 64 if magic == 0x20B else 32

    cases = []
    for m in listing['catalog']:
        message = int(m['id'], 16)
        kinds = argument_kinds(m['signature'])
        count = m['inserts']
        plain = [('%d' % (1000 + i)) if kinds.get(i) == 'n' else '<insert %d>' % i
                 for i in range(1, count + 1)]
        tricky = [TRICKY_NUMBERS[i % len(TRICKY_NUMBERS)] if kinds.get(i) == 'n'
                  else TRICKY_STRINGS[i % len(TRICKY_STRINGS)] for i in range(1, count + 1)]
        edge = [EDGE_NUMBERS[i % len(EDGE_NUMBERS)] if kinds.get(i) == 'n' else 'x%dx' % i
                for i in range(1, count + 1)]
        cases.append(Case('catalog', message, None, 0, False, 'none'))
        for label, arguments in (('plain', plain), ('tricky', tricky), ('numbers', edge)):
            cases.append(Case('catalog', message, arguments, 0, False, label))
        for width in (40, 255):
            cases.append(Case('catalog', message, plain, width, False, 'plain'))
    for m in listing['cases']:
        message = int(m['id'], 16)
        arguments = CASE_ARGUMENTS.get(message & 0xFFFF, [])
        # Fewer arguments than inserts would have the platform read past the
        # array: the hand-made table must give each message all of its own.
        assert len(arguments) >= m['inserts'], m['id']
        for width in CASE_WIDTHS:
            for ignore in (False, True):
                cases.append(Case('cases', message, None, width, ignore, 'none'))
                cases.append(Case('cases', message, arguments, width, ignore, 'own'))

    kinds_of = {(name, int(m['id'], 16)): argument_kinds(m['signature'])
                for name in modules for m in listing[name]}

    # msgtool: one render run per module, width and insert mode.
    ours = {}
    groups = {}
    for index, case in enumerate(cases):
        groups.setdefault((case.module, case.width, case.ignore), []).append(index)
    for (module, width, ignore), indexes in groups.items():
        lines = []
        for i in indexes:
            event = {'id': cases[i].message}
            if cases[i].arguments is not None:
                event['strings'] = cases[i].arguments
            lines.append(json.dumps(event))
        command = [options.msgtool, 'render', modules[module], '--max-width', str(width)]
        if ignore:
            command.append('--ignore-inserts')
        out = subprocess.run(command, input='\n'.join(lines) + '\n', check=True,
                             capture_output=True, text=True, encoding='utf-8').stdout
        results = [json.loads(line) for line in out.splitlines()]
        assert len(results) == len(indexes), (module, width, ignore)
        for i, result in zip(indexes, results):
            ours[i] = ('ok', units_of(result['text'])) if 'text' in result else \
                ('err', result['error'])

    # `show` gives what `render` gives.
    show_mismatches = []
    for index, case in enumerate(cases):
        if case.module != 'cases' or case.width != 0 or case.ignore or case.arguments is None:
            continue
        command = [options.msgtool, 'show', modules['cases'], '0x%X' % case.message]
        for a in case.arguments:
            command += ['--arg', a]
        run = subprocess.run(command, capture_output=True)
        shown = ('ok', units_of(run.stdout.decode('utf-8', 'surrogatepass'))) \
            if run.returncode == 0 else ('err', None)
        if shown[0] != ours[index][0] or (shown[0] == 'ok' and shown[1] != ours[index][1]):
            show_mismatches.append(case.message)

    # The platform: one driver run for every request.
    with tempfile.TemporaryDirectory() as scratch:
        requests = os.path.join(scratch, 'requests.txt')
        with open(requests, 'w', newline='\n') as f:
            for case in cases:
                fields = [str(order.index(case.module)), str(case.message), str(case.width),
                          '1' if case.ignore else '0']
                if case.arguments is None:
                    fields.append('-1')
                else:
                    kinds = kinds_of[(case.module, case.message)]
                    fields.append(str(len(case.arguments)))
                    fields += [driver_argument(kinds.get(i + 1, 'w'), a, bits[case.module])
                               for i, a in enumerate(case.arguments)]
                f.write('\t'.join(fields) + '\n')
        command = [options.wine_run, options.driver, 'Z:' + requests.replace('/', '\\')]
        command += ['Z:' + os.path.abspath(modules[m]).replace('/', '\\') for m in order]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            with open(requests) as f:
                answered = [a for a in run.stdout.splitlines() if a.startswith(('ok\t', 'err\t'))]
                pending = f.read().splitlines()[len(answered)]
            sys.exit('the driver failed with status %d at request: %s' % (run.returncode, pending))
        answers = run.stdout.splitlines()
    if len(answers) != len(cases):
        sys.exit('the driver answered %d of %d requests' % (len(answers), len(cases)))

    mismatches, known, seen_known = [], [], set()
    for index, case in enumerate(cases):
        status, value = answers[index].split('\t')
        theirs = ('ok', [int(value[i:i + 4], 16) for i in range(0, len(value), 4)]) \
            if status == 'ok' else ('err', int(value))
        mine = ours[index]
        same = mine[0] == theirs[0] and (mine[0] == 'err' or mine[1] == theirs[1])
        difference = next((d for d in WINE_DIFFERENCES if d[0] == case.module and
                           d[1] == case.message and d[2](case.width)), None)
        if difference:
            seen_known.add(difference[3])
            if same:
                mismatches.append((case, mine, theirs, 'expected wine to differ: ' + difference[3]))
            continue
        if not same:
            mismatches.append((case, mine, theirs, ''))

    print('differential: %d cases (%d-bit modules), %d rendered alike by msgtool and '
          'FormatMessageW' % (len(cases), bits['catalog'], len(cases) - len(mismatches)))
    for note in sorted(seen_known):
        print('known difference of wine from the documented behaviour (msgtool documents): ' + note)
    for case, mine, theirs, note in mismatches[:25]:
        print('MISMATCH %s 0x%08X width %d%s args %s %s' % (
            case.module, case.message, case.width, ' ignore-inserts' if case.ignore else '',
            case.label, note))
        print('   msgtool: %s %s' % (mine[0], printable(mine[1]) if mine[0] == 'ok' else mine[1]))
        print('   wine:    %s %s' % (theirs[0],
                                     printable(theirs[1]) if theirs[0] == 'ok' else theirs[1]))
    if show_mismatches:
        print('show and render differ for: ' + ', '.join('0x%X' % m for m in show_mismatches))
    return 1 if mismatches or show_mismatches else 0


if __name__ == '__main__':
    sys.exit(main())

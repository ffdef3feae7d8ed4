#!/usr/bin/env python3
"""`msgtool evtx` as users run it, on logs written by the test-log writer:
its errors (one line, their status), the three formats, the filters (lists,
ranges, exclusion, record numbers, a time window, the first or last N), times
in a chosen zone, --jobs keeping the input order, which file renders which source (--module, --source,
a registry export in its three encodings under a Windows volume, found
ignoring case, several files tried in order), %%N from a parameter message
file (wine's kernelbase.dll), missing strings, damaged, half-damaged and
preallocated logs, a log of costly records, standard input and -o.

    evtx_cli_test.py --msgtool MSGTOOL --evtx-write EVTX_WRITE --module Messages.dll
                     --kernelbase kernelbase.dll --agent-events agent_events.py
"""

import argparse
import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Runner:
    def __init__(self, msgtool, scratch):
        self.msgtool, self.scratch = msgtool, scratch

    def run(self, args, stdin=None, env=None):
        with open(stdin, 'rb') if stdin else open(os.devnull, 'rb') as f:
            p = subprocess.run([self.msgtool, 'evtx'] + args, stdin=f, capture_output=True,
                               cwd=self.scratch, env=env)
        return p.returncode, p.stdout.decode('utf-8', 'surrogateescape'), \
            p.stderr.decode('utf-8', 'surrogateescape')


def write_log(evtx_write, path, records, *extra):
    lines = ''.join(json.dumps(r, ensure_ascii=False) + '\n' for r in records)
    subprocess.run([evtx_write, path] + list(extra), input=lines.encode('utf-8'), check=True)


def json_lines(out):
    return [json.loads(line) for line in out.splitlines()]


def utf16_reg(text):
    return b'\xff\xfe' + text.replace('\n', '\r\n').encode('utf-16-le')


def hex2(text, encoding):
    data = (text + '\0').encode(encoding)
    return ','.join('%02x' % b for b in data)


class Logs:
    """What every area uses: the tools, the scratch directory, the agent's log
    (every catalog message with plain strings) and a small log of hand-made
    records."""

    def __init__(self, o):
        self.o, self.module = o, o.module
        self.scratch = tempfile.mkdtemp(prefix='msgtool_evtx_')
        self.r = Runner(o.msgtool, self.scratch)
        self.agent = json.loads(subprocess.run(
            [sys.executable, o.agent_events, '--msgtool', o.msgtool, '--module', o.module,
             '--sets', 'plain'], check=True, capture_output=True).stdout.decode()
            .replace('\n', ',').rstrip(',').join('[]'))
        self.agent_log = os.path.join(self.scratch, 'agent.evtx')
        write_log(o.evtx_write, self.agent_log, self.agent)
        self.catalog = {int(m['id'], 16): m for m in json.loads(subprocess.run(
            [o.msgtool, 'list', '--json', o.module], check=True,
            capture_output=True).stdout)['messages']}
        self.wren = {'provider': 'VTRA Wren', 'channel': 'VTRA', 'computer': 'BUILD-07'}
        wren = self.wren
        self.small = [
            dict(wren, id=1001, qualifiers=0, level=4, time=134417664000000000,
                 strings=['Agent started: 50% %1 %%5 \u00fcn\u00efc\u00f6de\r\nline two']),
            # 9 inserts, 2 given
            dict(wren, id=4000, qualifiers=0xC000, level=2, strings=['a', 'b']),
            dict(wren, id=12345, qualifiers=0, level=3, strings=[]),
            {'provider': 'Service Control Manager', 'id': 7006, 'qualifiers': 0xC000, 'level': 2,
             'channel': 'System', 'strings': ['Failed: %%5 and %%2.', '%%99999', '%%']},
            {'provider': 'Unknown Source', 'id': 1, 'level': 0, 'strings': ['x']},
        ]
        self.small_log = os.path.join(self.scratch, 'small.evtx')
        write_log(o.evtx_write, self.small_log, self.small)


# What a run without message files says once on standard error.
NO_TEXTS = ('msgtool: evtx: no message files given, so no record has its text; name them with '
            '--module FILE, --source NAME=FILE or --registry FILE.reg --root DIR')
NOT_A_LEVEL = ("is not a level (critical, error, warning, information, verbose, or a number up "
               "to 255)")
NOT_A_TIME = ("is not a time (ISO 8601: 2024-03-01, 2024-03-01T12:00:00Z, "
              "2024-03-01T13:00:00+01:00)")

# The namespace of the event XML.
ns = '{http://schemas.microsoft.com/win/2004/08/events/event}'


def check_errors(logs):
    """Errors: one line, their status."""
    r, o, module = logs.r, logs.o, logs.module
    scratch, agent_log, small_log = logs.scratch, logs.agent_log, logs.small_log
    missing = os.path.join(scratch, 'missing.evtx')
    bad_reg = os.path.join(scratch, 'bad.reg')
    with open(bad_reg, 'wb') as f:
        f.write(utf16_reg('Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n'
                          '"A"=dword:xyz\n'))
    not_reg = os.path.join(scratch, 'not.reg')
    with open(not_reg, 'w') as f:
        f.write('hello\n')
    error_cases = [
        ([], 2, 'msgtool: evtx: LOG is required'),
        ([missing], 2, 'msgtool: %s: No such file or directory' % missing),
        ([scratch], 2, 'msgtool: %s: Is a directory' % scratch),
        ([small_log, '--registry', bad_reg], 2,
         'msgtool: --registry: needs --root DIR, the Windows volume its paths are on'),
        ([small_log, '--root', scratch], 2,
         'msgtool: --root: stands for the volume of a --registry export; give one'),
        ([small_log, '--registry', bad_reg, '--root', scratch], 2,
         'msgtool: %s: line 4: dword: takes 1 to 8 hex digits' % bad_reg),
        ([small_log, '--registry', not_reg, '--root', scratch], 2,
         'msgtool: %s: not a registry export (no "Windows Registry Editor Version 5.00" or '
         '"REGEDIT4" header)' % not_reg),
        ([small_log, '--source', 'novalue'], 2, "msgtool: --source: 'novalue' is not NAME=FILE"),
        ([small_log, '--only-level', 'loud'], 2, "msgtool: --only-level: 'loud' " + NOT_A_LEVEL),
        ([small_log, '--only-level', 'error,loud'], 2,
         "msgtool: --only-level: 'loud' " + NOT_A_LEVEL),
        ([small_log, '--exclude-level', '3-300'], 2,
         "msgtool: --exclude-level: '3-300' " + NOT_A_LEVEL),
        ([small_log, '--only-id', 'x1'], 2,
         "msgtool: --only-id: 'x1' is not an event id or message identifier"),
        ([small_log, '--only-id', '4000,'], 2,
         "msgtool: --only-id: '' is not an event id or message identifier"),
        ([small_log, '--only-id', '4100-4000'], 2,
         "msgtool: --only-id: '4100-4000' ends before it starts"),
        ([small_log, '--exclude-id', '5-0x10000'], 2,
         "msgtool: --exclude-id: '5-0x10000' mixes event ids (up to 0xFFFF) and message "
         "identifiers"),
        ([small_log, '--only-record', '5-x'], 2,
         "msgtool: --only-record: '5-x' is not a record number"),
        ([small_log, '--only-record', '18446744073709551616'], 2,
         "msgtool: --only-record: '18446744073709551616' is not a record number"),
        ([small_log, '--since', '2024-02-30'], 2, "msgtool: --since: '2024-02-30' " + NOT_A_TIME),
        ([small_log, '--until', 'yesterday'], 2, "msgtool: --until: 'yesterday' " + NOT_A_TIME),
        ([small_log, '--since', '2024-03-02', '--until', '2024-03-02T01:00+01:00'], 2,
         "msgtool: --until: '2024-03-02T01:00+01:00' is not after --since"),
        ([small_log, '--time-zone', 'Mars/Olympus_Mons'], 2,
         "msgtool: --time-zone: 'Mars/Olympus_Mons' is not a time zone (UTC, local, or a tz "
         "database name such as Europe/Berlin)"),
        ([small_log, '--first', '0'], 2, None),
        ([small_log, '--first', '1', '--last', '1'], 2, None),
        ([small_log, '--source', 'VTRA Wren=' + missing], 2,
         'msgtool: %s: No such file or directory' % missing),
        ([small_log, '--source', 'VTRA Wren=' + scratch], 2,
         'msgtool: %s: Is a directory' % scratch),
        ([small_log, '--module', module, '--parameter-file', missing], 2,
         'msgtool: %s: No such file or directory' % missing),
        ([small_log, '--format', 'csv'], 2, 'msgtool: evtx: --format: csv not in {text,json,xml}'),
        ([small_log, '--jobs', '0'], 2, None),
        ([small_log, '--module', o.kernelbase], 1,
         'msgtool: %s: no registration script (resource REGISTRY 101) to name its event sources; '
         'map them with --source NAME=FILE' % o.kernelbase),
        ([small_log, '--module', missing], 2, 'msgtool: %s: No such file or directory' % missing),
        (['-', '-'], 2, "msgtool: standard input: named by more than one argument ('-'); it can "
                        "be read only once"),
        ([small_log, '-o', small_log], 2,
         'msgtool: %s: the same file as the input %s; write the output elsewhere'
         % (small_log, small_log)),
        ([small_log, '--only-id', '65535'], 1, NO_TEXTS),  # nothing selected
        ([small_log, '--only-id', '65535', '--module', module], 1, ''),
        ([small_log, '--only-id', '65535', '--source', 'VTRA Wren=' + module], 1, ''),
        ([small_log, '--only-id', '65535', '--parameter-file', o.kernelbase], 1, NO_TEXTS),
        ([small_log, agent_log, '-o', '/dev/full'], 2,
         NO_TEXTS + '\nmsgtool: /dev/full: No space left on device'),
        ([agent_log, small_log, agent_log, '-j', '2', '-o', '/dev/full'], 2,
         NO_TEXTS + '\nmsgtool: /dev/full: No space left on device'),
    ]
    for args, status, line in error_cases:
        got_status, out, err = r.run(args)
        check(got_status == status, 'status %d, not %d: %s' % (got_status, status, args))
        if line is not None:
            check(err == (line + '\n' if line else ''), 'stderr %r for %s' % (err, args))
        else:
            check(len(err.splitlines()) == 1 and err.startswith('msgtool: '),
                  'stderr %r for %s' % (err, args))


def check_json_lines(logs):
    """JSON lines: every agent event rendered, with its fields."""
    r, o, module = logs.r, logs.o, logs.module
    agent, agent_log, catalog = logs.agent, logs.agent_log, logs.catalog
    status, out, err = r.run([agent_log, '--module', module, '--format', 'json'])
    rows = json_lines(out)
    check(status == 0 and err == '', 'agent log: status %d, %r' % (status, err))
    check(len(rows) == len(agent), 'agent log: %d of %d records' % (len(rows), len(agent)))
    render_in = ''.join(json.dumps({'id': int(row['id'], 16), 'strings': row['strings']}) + '\n'
                        for row in rows)
    rendered = json_lines(subprocess.run([o.msgtool, 'render', module], input=render_in.encode(),
                                         capture_output=True, check=True).stdout.decode())
    for n, (row, event, mine) in enumerate(zip(rows, agent, rendered)):
        ident = (event['qualifiers'] << 16) | event['id']
        expected = {'file': agent_log, 'record': n + 1,
                    'level': event['level'], 'computer': 'BUILD-07', 'channel': 'VTRA',
                    'provider': event['provider'], 'source': event['provider'],
                    'event_id': event['id'], 'qualifiers': event['qualifiers'],
                    'id': '0x%08X' % ident, 'strings': event['strings'], 'text': mine['text']}
        for key, value in expected.items():
            if not check(row.get(key) == value, 'agent record %d: %s is %r, not %r'
                         % (n + 1, key, row.get(key), value)):
                break
        check(ident in catalog, 'agent record %d: not a catalog message' % (n + 1))
        check(re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z', row['record_written'])
              is not None, 'record_written %r' % row['record_written'])
    check(rows and rows[0]['record_written'] == '2026-12-15T00:00:00.0000000Z',
          'the first time written: %r' % (rows[0]['record_written'] if rows else None))


def check_text(logs):
    """Text, as an event viewer shows a record."""
    r, module, small_log = logs.r, logs.module, logs.small_log
    status, out, err = r.run([small_log, '--module', module])
    check(status == 0, 'text: status %d' % status)
    first = out.split('\n\n')[0]
    check(first == '\n'.join([
        'Record:          1',
        'Event Record ID: 1',
        'Record Written:  2026-12-15T00:00:00.0000000Z',
        'Log Name:        VTRA',
        'Source:          VTRA Wren',
        'Created:         2026-12-15T00:00:00.0000000Z',
        'Event ID:        1001 (qualifiers 0, message 0x000003E9)',
        'Level:           Information',
        'Task:            0',
        'Keywords:        Classic',
        'Computer:        BUILD-07',
        'Event Data:',
        '  1: Agent started: 50% %1 %%5 \u00fcn\u00efc\u00f6de',
        '     line two',
        'Description:',
        'Agent started: 50% %1 %%5 \u00fcn\u00efc\u00f6de',
        'line two']), 'text record:\n' + first)
    check('Description:     none: no message 0x00003039 in %s\n' % module in out,
          'text: the reason for a message the module lacks')
    check("Description:     none: no message file for source 'Service Control Manager'" in out,
          'text: the reason for an unknown source')


def check_text_descriptions(logs):
    """Text descriptions: render's text, line breaks LF, a CR alone as ^M."""
    r, o, module = logs.r, logs.o, logs.module
    scratch, agent = logs.scratch, logs.agent
    # Strings that meet the message's own text at their ends (CR before the
    # text's LF, surrogate pairs, nothing at all), on every agent message.
    awkward = ['a\r', '\r\nb', '\n', 'x\r\n', '\U0001F600', '\u00e9\r', '', '%%5', '%1 %2',
               '\r', 'c\r\r\n', '\t<&>"']
    awkward_events = [dict(event, strings=[awkward[(n + k) % len(awkward)]
                                           for k in range(len(event['strings']) + 1)])
                      for n, event in enumerate(agent)]
    awkward_log = os.path.join(scratch, 'awkward.evtx')
    write_log(o.evtx_write, awkward_log, awkward_events)
    render_in = ''.join(json.dumps({'id': (e['qualifiers'] << 16) | e['id'],
                                    'strings': e['strings']}) + '\n' for e in awkward_events)
    rendered = json_lines(subprocess.run([o.msgtool, 'render', module], input=render_in.encode(),
                                         capture_output=True, check=True).stdout.decode())
    status, out, err = r.run([awkward_log, '--module', module])
    check(status == 0 and err == '', 'awkward strings: status %d, %r' % (status, err))
    at = 0
    for n, mine in enumerate(rendered):
        at = out.find('Record:          %d\n' % (n + 1), at)
        at = out.find('\nDescription:', at) if at >= 0 else -1
        if 'text' in mine:
            # Line breaks LF; a CR alone shown, not acted on.
            text = mine['text'].replace('\r\n', '\n').replace('\r', '^M')
            expected = '\nDescription:\n' + text + ('' if text.endswith('\n') else '\n') + '\n'
        else:  # a typed insert given no number: the formatter's reason
            expected = '\nDescription:     none: message '
        if not check(at >= 0 and out.startswith(expected, at),
                     'awkward record %d: not %r' % (n + 1, expected)):
            break


def check_record_fields(logs):
    """What one record shows of its own: the event's time and the header's,
    EventRecordID beside the header's number, keywords by name, named data,
    binary data, an error record's payload, controls shown and not acted on."""
    r, o, scratch = logs.r, logs.o, logs.scratch
    second = 131124751710000000  # 2016-07-08T18:12:51Z
    records = [
        # A forwarded event: TimeCreated as text, the header time zero, renumbered.
        {'provider': 'Microsoft-Windows-Security-Auditing', 'id': 4688, 'level': 0,
         'keywords': 0x8020000000000000, 'channel': 'Security', 'time': second,
         'written': 0, 'time_text': '2016-07-08T18:12:51.6816408Z', 'event_record_id': 111,
         'values': [{'type': 1, 'text': 'S-1-5-18', 'name': 'SubjectUserSid'},
                    {'type': 1, 'text': 'evil\x1b[31mred\x07\x9b2J', 'name': 'NewProcessName'},
                    {'type': 1, 'text': 'line one\r\nline two\n\tthree', 'name': 'CommandLine'},
                    {'type': 1, 'text': 'x', 'name': 'NewProcessName'}]},
        {'provider': 'Classic', 'id': 6005, 'qualifiers': 0x8000, 'strings': [],
         'binary': '0ab0', 'keywords': 0x10000000000000 | 0x4, 'time': second},
        {'provider': 'Broken', 'id': 7, 'time': second,
         'processing_error': {'code': 15005, 'data_item': 'Reason', 'payload': '0102'}},
        {'provider': 'Empty', 'id': 8, 'time': second, 'values': [{'type': 0, 'optional': True}]},
    ]
    log = os.path.join(scratch, 'fields.evtx')
    write_log(o.evtx_write, log, records)
    status, out, err = r.run([log, '-f', 'json'])
    rows = []
    try:  # every line parses (lines at LF only: U+0085 stands in JSON)
        rows = [json.loads(line) for line in out.split('\n') if line]
    except ValueError as e:
        check(False, 'fields, json: not JSON lines: %s' % e)
    if not check(status == 0 and len(rows) == len(records), 'fields, json: %d %r' % (status, err)):
        return
    expected = [
        {'record': 1, 'event_record_id': 111, 'record_written': '1601-01-01T00:00:00.0000000Z',
         'created': '2016-07-08T18:12:51.6816408Z', 'level': 0, 'level_name': 'Information',
         'keywords': '0x8020000000000000', 'keyword_names': ['Audit Success'], 'task': 0,
         'strings': ['S-1-5-18', 'evil\x1b[31mred\x07\x9b2J', 'line one\r\nline two\n\tthree',
                     'x'],
         'data': {'SubjectUserSid': 'S-1-5-18',
                  'NewProcessName': ['evil\x1b[31mred\x07\x9b2J', 'x'],
                  'CommandLine': 'line one\r\nline two\n\tthree'}},
        {'record': 2, 'event_record_id': 2, 'keywords': '0x10000000000004',
         'keyword_names': ['Audit Failure'], 'strings': [], 'binary': '0AB0', 'data': None,
         'qualifiers': 0x8000},
        {'record': 3, 'strings': [], 'binary': None, 'data': None,
         'processing_error': {'error_code': 15005, 'data_item_name': 'Reason',
                              'event_payload': '0102'}},
        {'record': 4, 'strings': [], 'data': None},
    ]
    for n, (row, fields) in enumerate(zip(rows, expected)):
        for key, value in fields.items():
            check(row.get(key) == value, 'fields, json record %d: %s is %r, not %r'
                  % (n + 1, key, row.get(key), value))
        # A field a record does not carry is absent, never half there.
        check(('level' in row) == ('level_name' in row), 'fields, json: level and level_name')
        check(('keywords' in row) == ('keyword_names' in row), 'fields, json: keywords')
        check('written' not in row, 'fields, json: the renamed key "written" still there')

    # RenderingInfo names the standard keywords (the writer gives a classic
    # event's keyword by default).
    status, out, _ = r.run([log, '-f', 'xml'])
    shown = []
    try:
        for event in ET.fromstring(out).iter('{http://schemas.microsoft.com/win/2004/08/events/event}Event'):
            info = event.find('{http://schemas.microsoft.com/win/2004/08/events/event}RenderingInfo')
            shown.append([k.text for k in info.iter(
                '{http://schemas.microsoft.com/win/2004/08/events/event}Keyword')])
    except ET.ParseError as e:
        check(False, 'fields, xml: %s' % e)
    check(status == 0 and shown == [['Audit Success'], ['Audit Failure'], ['Classic'], ['Classic']],
          'fields, xml: RenderingInfo keywords %r' % shown)

    # Record numbers select by EventRecordID, the header's number only for a
    # record without one.
    for number, selected in (('111', [1]), ('1', []), ('2-4', [2, 3, 4])):
        status, out, _ = r.run([log, '-f', 'json', '--only-record', number])
        got = [json.loads(line)['record'] for line in out.split('\n') if line]
        check(status == (0 if selected else 1) and got == selected,
              'fields, --only-record %s: %r, not %r' % (number, got, selected))

    status, out, err = r.run([log])
    check(status == 0, 'fields, text: status %d' % status)
    blocks = out.split('\n\n')
    check('\x1b' not in out and '\x07' not in out and '\x9b' not in out,
          'fields, text: a control character reaches the terminal')
    first = blocks[0].split('\nDescription:')[0]
    check(first == '\n'.join([
        'Record:          1',
        'Event Record ID: 111',
        'Record Written:  1601-01-01T00:00:00.0000000Z',
        'Log Name:        Security',
        'Source:          Microsoft-Windows-Security-Auditing',
        'Created:         2016-07-08T18:12:51.6816408Z',
        'Event ID:        4688',
        'Level:           Information',
        'Task:            0',
        'Keywords:        Audit Success, 0x8000000000000000',
        'Computer:        TESTHOST',
        'Event Data:',
        '  SubjectUserSid: S-1-5-18',
        '  NewProcessName: evil^[[31mred^G<U+009B>2J',
        '  CommandLine: line one',
        '               line two',
        '               \tthree',
        '  NewProcessName: x']), 'fields, text record 1:\n' + first)
    check(len(blocks) > 3 and 'Keywords:        Audit Failure, 0x4\n' in blocks[1] and
          'Binary Data:     0AB0\n' in blocks[1] and 'Event Data:' not in blocks[1],
          'fields, text record 2:\n' + (blocks[1] if len(blocks) > 1 else ''))
    check(len(blocks) > 3 and 'Error Code:      15005\nError Data Item: Reason\n'
          'Error Payload:   0102\n' in blocks[2], 'fields, text record 3')
    check(len(blocks) > 3 and 'Event Data:' not in blocks[3], 'fields, text record 4')


def check_missing_strings(logs):
    """Missing strings show their inserts as written."""
    r, module, small_log = logs.r, logs.module, logs.small_log
    status, out, err = r.run([small_log, '--module', module, '--format', 'json', '--only-id',
                              '4000'])
    rows = json_lines(out)
    check(len(rows) == 1 and rows[0]['text'].startswith('a\r\nError: %3 Code: %4'),
          'missing strings: %r' % rows)


def check_xml(logs):
    """XML with RenderingInfo."""
    r, o, module = logs.r, logs.o, logs.module
    scratch, small, small_log = logs.scratch, logs.small, logs.small_log
    wren = logs.wren
    status, out, err = r.run([small_log, '--module', module, '--format', 'xml'])
    check(status == 0, 'xml: status %d' % status)
    root = ET.fromstring(out.encode('utf-8'))
    events = root.findall(ns + 'Event')
    check(root.tag == 'Events' and len(events) == len(small), 'xml: %d events' % len(events))
    info = events[0].find(ns + 'RenderingInfo') if events else None
    if check(info is not None, 'xml: no RenderingInfo'):
        check(info.get('Culture') == 'en-US', 'xml: Culture %r' % info.get('Culture'))
        check(info.findtext(ns + 'Message') ==
              'Agent started: 50% %1 %%5 \u00fcn\u00efc\u00f6de\r\nline two\r\n',
              'xml: Message %r' % info.findtext(ns + 'Message'))
        check(info.findtext(ns + 'Level') == 'Information', 'xml: Level')
        check(info.findtext(ns + 'Provider') == 'VTRA Wren', 'xml: Provider')
        check([child.tag for child in info] ==
              [ns + 'Message', ns + 'Level', ns + 'Provider', ns + 'Keywords'],
              'xml: RenderingInfo children %r' % [child.tag for child in info])
    check(events and events[2].find(ns + 'RenderingInfo').find(ns + 'Message') is None,
          'xml: a record without text has no Message')

    # An unpaired surrogate in a string: the XML stays well-formed, U+FFFD in its place in
    # the event's data and in the message. The writer takes no unpaired surrogate, so a
    # snowman is written (without checksums) and its units replaced in the file.
    lone_log = os.path.join(scratch, 'lone.evtx')
    write_log(o.evtx_write, lone_log, [dict(wren, id=1001, qualifiers=0, level=4,
                                            strings=['a\u2603b \U0001F600'])], '--zero-checksums')
    with open(lone_log, 'rb') as f:
        data = f.read()
    snowman = '\u2603'.encode('utf-16-le')
    check(data.count(snowman) == 1, 'lone surrogate: the snowman written once')
    with open(lone_log, 'wb') as f:
        f.write(data.replace(snowman, b'\x00\xd8'))
    status, out, err = r.run([lone_log, '--module', module, '--format', 'xml'])
    try:
        lone = ET.fromstring(out.encode('utf-8', 'surrogateescape')).find(ns + 'Event')
    except ET.ParseError as e:
        lone = None
        check(False, 'lone surrogate: the XML is not well-formed: %s' % e)
    if lone is not None:
        check(status == 0, 'lone surrogate: status %d' % status)
        check(lone.findtext('.//%sData' % ns) == 'a\ufffdb \U0001F600',
              'lone surrogate: Data %r' % lone.findtext('.//%sData' % ns))
        check(lone.findtext('.//%sMessage' % ns) == 'a\ufffdb \U0001F600\r\n',
              'lone surrogate: Message %r' % lone.findtext('.//%sMessage' % ns))


def check_filters(logs):
    """Filters."""
    r, small_log = logs.r, logs.small_log
    def records(args, log=small_log):
        # Options before the log: each takes one value.
        s, out, _ = r.run(args + [log, '--format', 'json'])
        return [row['record'] for row in json_lines(out)]

    filter_cases = [
        (['--only-source', 'vtra wren'], [1, 2, 3]),
        (['--only-source', 'Unknown Source', '--only-source', 'Service Control Manager'], [4, 5]),
        (['--only-id', '4000'], [2]),
        (['--only-id', '0xC0000FA0'], [2]),
        (['--only-id', '0xC0001B5E'], [4]),
        (['--only-id', '0x00000FA0'], [2]),
        (['--only-id', '7006', '--only-id', '1'], [4, 5]),
        (['--only-level', 'error'], [2, 4]),
        (['--only-level', 'Information'], [1, 5]),
        (['--only-level', '0'], [5]),
        (['--only-level', 'warning', '--only-source', 'VTRA Wren'], [3]),
        # Lists, ranges and exclusion.
        (['--only-id', '4000-7006'], [2, 4]),
        (['--only-id', '1,4000-4100'], [2, 5]),
        (['--only-id', '0xC0000FA0-0xC0001B5E'], [2, 4]),
        (['--exclude-id', '4000,12345'], [1, 4, 5]),
        (['--exclude-id', '0xC0000FA0'], [1, 3, 4, 5]),
        (['--only-id', '4000', '--exclude-id', '4000'], []),
        (['--only-level', 'error,warning'], [2, 3, 4]),
        (['--only-level', '2-3'], [2, 3, 4]),
        (['--only-level', 'Error,0'], [2, 4, 5]),
        (['--exclude-level', 'information'], [2, 3, 4]),
        (['--only-source', 'VTRA Wren', '--exclude-level', '4'], [2, 3]),
        (['--exclude-source', 'vtra wren'], [4, 5]),
        (['--exclude-source', 'VTRA Wren', '--exclude-source', 'Unknown Source'], [4]),
        # Record numbers.
        (['--only-record', '2-3,5'], [2, 3, 5]),
        (['--only-record', '4', '--only-record', '1'], [1, 4]),
        (['--only-record', '3-18446744073709551615'], [3, 4, 5]),
        # The first or last N each log selects.
        (['--first', '2'], [1, 2]),
        (['--last', '2'], [4, 5]),
        (['--last', '10'], [1, 2, 3, 4, 5]),
        (['--only-level', 'error', '--first', '1'], [2]),
        (['--only-level', 'error', '--last', '1'], [4]),
        (['--exclude-level', 'error', '--last', '2'], [3, 5]),
    ]
    for args, expected in filter_cases:
        got = records(args)
        check(got == expected, 'filter %s: %r, not %r' % (args, got, expected))

    # The first or last N of each log, with any number of jobs, in the order
    # of the logs.
    each = [logs.small_log, logs.agent_log, logs.small_log]
    for limit in (['--first', '3'], ['--last', '3'], ['--last', '400']):
        alone = ''.join(r.run([log, '--format', 'json'] + limit)[1] for log in each)
        for jobs in ('1', '3'):
            status, out, _ = r.run(each + ['--format', 'json', '-j', jobs] + limit)
            check(status == 0 and out == alone, '%s -j %s: not each log\'s' % (limit, jobs))

    # --first stops reading a log once it has them: damage past them goes
    # unseen; --last reads it whole.
    damaged = os.path.join(logs.scratch, 'damaged-late.evtx')
    write_log(logs.o.evtx_write, damaged, logs.agent * 2, '--damage-chunk', '1')
    status, out, err = r.run([damaged, '--module', logs.module, '--format', 'json', '--first', '3'])
    check(status == 0 and err == '' and [row['record'] for row in json_lines(out)] == [1, 2, 3],
          '--first on a log damaged later: %d %r' % (status, err))
    status, out, err = r.run([damaged, '--module', logs.module, '--format', 'json', '--last', '2'])
    check(status == 2 and 'offset 0x' in err and
          [row['record'] for row in json_lines(out)] == [2 * len(logs.agent) - 1,
                                                        2 * len(logs.agent)],
          '--last on a damaged log: %d %r' % (status, err))


def file_time(moment):
    """A datetime (aware) as FILETIME."""
    since = moment - datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
    return (since.days * 86400 + since.seconds) * 10**7 + since.microseconds * 10


def shown(ticks, zone):
    """FILETIME as msgtool shows it in `zone` (None: UTC), by Python's zoneinfo."""
    moment = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc) + \
        datetime.timedelta(microseconds=ticks // 10)
    digits = '%07d' % (ticks % 10**7)
    if zone is None:
        return moment.strftime('%Y-%m-%dT%H:%M:%S.') + digits + 'Z'
    local = moment.astimezone(zone)
    offset = int(local.utcoffset().total_seconds())
    size = abs(offset)
    text = '%s%02d:%02d' % ('-' if offset < 0 else '+', size // 3600, size // 60 % 60)
    if size % 60:
        text += ':%02d' % (size % 60)
    return local.strftime('%Y-%m-%dT%H:%M:%S.') + digits + text


def check_times(logs):
    """A time window on the events' own time, and times shown in a zone."""
    r, o, scratch = logs.r, logs.o, logs.scratch
    utc = datetime.timezone.utc
    moments = [datetime.datetime(2024, 3, 31, 0, 30, tzinfo=utc),     # 01:30 CET
               datetime.datetime(2024, 3, 31, 1, 30, tzinfo=utc),     # 03:30 CEST
               datetime.datetime(2024, 10, 27, 0, 30, tzinfo=utc),    # 02:30 CEST
               datetime.datetime(2024, 10, 27, 1, 30, tzinfo=utc),    # 02:30 CET
               datetime.datetime(2024, 12, 31, 20, 0, 0, 500000, tzinfo=utc)]
    times = [file_time(m) for m in moments] + [0]
    log = os.path.join(scratch, 'window.evtx')
    write_log(o.evtx_write, log, [dict(logs.wren, id=1001, qualifiers=0, level=4, time=t)
                                  for t in times])

    def records(args):
        status, out, err = r.run([log, '--format', 'json', '--module', logs.module] + args)
        return [row['record'] for row in json_lines(out)]

    zoneinfo_dir = os.environ.get('TZDIR') or '/usr/share/zoneinfo'
    present = {zone: os.path.exists(os.path.join(zoneinfo_dir, zone))
               for zone in ('Europe/Berlin', 'Asia/Kolkata', 'America/New_York')}
    for zone, there in present.items():
        if not there:
            print('SKIP: the cases in %s: no zone file %s' % (zone, zoneinfo_dir))
    window_cases = [
        (None, ['--since', '2024-10-27'], [3, 4, 5]),
        (None, ['--until', '2024-10-27'], [1, 2, 6]),
        (None, ['--since', '2024-03-31T01:30:00Z', '--until', '2024-10-27T01:30Z'], [2, 3]),
        (None, ['--since', '2024-03-31T03:00+02:00'], [2, 3, 4, 5]),
        (None, ['--since', '2024-12-31 20:00:00.5'], [5]),
        (None, ['--since', '2024-12-31 20:00:00.5000001'], []),
        (None, ['--until', '1601-01-01T00:00:00.0000001Z'], [6]),
        # Without an offset: of the zone chosen; a skipped time counts on
        # past the change, a repeated one is its first occurrence.
        ('Europe/Berlin', ['--since', '2024-03-31T02:30'], [2, 3, 4, 5]),
        ('Europe/Berlin', ['--since', '2024-10-27T02:30', '--until', '2024-10-27T02:31'], [3]),
        ('Europe/Berlin', ['--since', '2024-10-27T02:30Z'], [5]),
        ('Asia/Kolkata', ['--since', '2025-01-01'], [5]),
        ('Asia/Kolkata', ['--until', '2024-03-31T06:00'], [6]),
        ('Asia/Kolkata', ['--until', '2024-03-31T06:00:01'], [1, 6]),
    ]
    for zone, args, expected in window_cases:
        if zone and not present[zone]:
            continue
        got = records(args + (['--time-zone', zone] if zone else []))
        check(got == expected, 'window %s %s: %r, not %r' % (zone, args, got, expected))

    # Times shown: UTC by default, else the zone's local time and offset
    # (Python's zoneinfo the oracle); XML's SystemTime stays UTC.
    try:
        import zoneinfo
    except ImportError:
        print('SKIP: times shown in zones: no zoneinfo module')
        return
    for zone in [None] + [z for z, there in present.items() if there] + ['local']:
        args = ['--time-zone', zone] if zone else []
        env = dict(os.environ, TZ='Asia/Kolkata') if zone == 'local' else None
        if zone == 'local' and not present['Asia/Kolkata']:
            continue
        oracle = zoneinfo.ZoneInfo('Asia/Kolkata' if zone == 'local' else zone) if zone else None
        status, out, err = r.run([log, '--module', logs.module, '-f', 'json'] + args, env=env)
        rows = json_lines(out)
        check(status == 0 and [(row['record_written'], row['created']) for row in rows] ==
              [(shown(t, oracle), shown(t, oracle)) for t in times],
              'times in %s: %r' % (zone, [row['record_written'] for row in rows]))
        status, out, err = r.run([log, '--module', logs.module] + args, env=env)
        lines = out.splitlines()
        check(['Record Written:  ' + shown(t, oracle) for t in times] ==
              [line for line in lines if line.startswith('Record Written:')] and
              ['Created:         ' + shown(t, oracle) for t in times] ==
              [line for line in lines if line.startswith('Created:')],
              'text times in %s' % zone)
        status, out, err = r.run([log, '--module', logs.module, '-f', 'xml'] + args, env=env)
        created = [e.get('SystemTime') for e in ET.fromstring(out).iter(ns + 'TimeCreated')]
        check(created == [shown(t, None) for t in times], 'XML in %s: %r' % (zone, created))


def check_jobs(logs):
    """--jobs keeps the order of the logs and of the chunks of one log:
    output, warnings and status as with one job, from files and from
    standard input."""
    r, o, module = logs.r, logs.o, logs.module
    scratch, agent, small_log = logs.scratch, logs.agent, logs.small_log
    logs = []
    for k in range(5):
        path = os.path.join(scratch, 'part%d.evtx' % k)
        write_log(o.evtx_write, path, agent[k * 50:(k + 1) * 50 + k * 40])
        logs.append(path)
    logs.insert(2, small_log)
    _, one, _ = r.run(logs + ['--module', module, '--format', 'json'])
    for jobs in ('2', '4', '16'):
        status, many, err = r.run(logs + ['--module', module, '--format', 'json', '-j', jobs])
        check(status == 0 and many == one, '--jobs %s: output differs from one job' % jobs)
    check([row['file'] for row in json_lines(one)] ==
          [log for log in logs for row in json_lines(r.run([log, '--format', 'json'])[1])],
          '--jobs: records not in the order of the logs')
    # One large log of many chunks, damaged in two of them, with unused room
    # at its end; after it a small log.
    large = os.path.join(scratch, 'large.evtx')
    write_log(o.evtx_write, large, agent * 8, '--damage-chunk', '1', '--stale-chunk-header', '3',
              '--unused-slots', '2')
    check(os.path.getsize(large) > 8 * 65536, 'large log: %d bytes' % os.path.getsize(large))
    runs = [[large, small_log], ['-']]
    for form in ('text', 'json', 'xml'):
        for inputs in runs:
            args = inputs + ['--module', module, '--format', form]
            stdin = large if inputs == ['-'] else None
            first = r.run(args, stdin=stdin)
            check(first[0] == 2 and first[1] and 'header checksum' in first[2],
                  '%s %s: one job gives %r' % (form, inputs, first[2]))
            for jobs in ('2', '8'):
                got = r.run(args + ['--jobs', jobs], stdin=stdin)
                check(got == first, '%s %s --jobs %s: not what one job gives' % (form, inputs, jobs))
    # A limit counts over a whole log: each log read by one job.
    logs_small = json_lines(r.run([small_log, '-f', 'json'])[1])
    for limit in (['--first', '700'], ['--last', '3']):
        args = [large, small_log, '--module', module, '-f', 'json'] + limit
        first = r.run(args)
        kept = int(limit[1]) + min(int(limit[1]), len(logs_small))
        check(first[0] == 2 and len(json_lines(first[1])) == kept,
              '%s: one job gives %d records' % (limit, len(json_lines(first[1]))))
        check(r.run(args + ['--jobs', '4']) == first, '%s --jobs 4: not what one job gives' % limit)


def check_sources(logs):
    """Which file renders which source."""
    r, o, module = logs.r, logs.o, logs.module
    scratch, small, small_log = logs.scratch, logs.small, logs.small_log
    wren = logs.wren
    # A Windows volume: the module and kernelbase.dll under names of another case.
    volume = os.path.join(scratch, 'volume')
    os.makedirs(os.path.join(volume, 'WINDOWS', 'system32'))
    os.makedirs(os.path.join(volume, 'program files', 'VTRA Agent'))
    shutil.copy(o.kernelbase, os.path.join(volume, 'WINDOWS', 'system32', 'KernelBase.DLL'))
    shutil.copy(module, os.path.join(volume, 'program files', 'VTRA Agent', 'messages.dll'))
    key = 'HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog'
    wren_files = 'C:\\Windows\\missing.dll;%ProgramFiles%\\VTRA Agent\\Messages.dll'
    scm_files = '%SystemRoot%\\System32\\netevent.dll; %SystemRoot%\\System32\\Messages-copy.dll'

    def version5(expand_as_hex):
        def value(name, text):
            if expand_as_hex:
                data = hex2(text, 'utf-16-le')
                line = '"%s"=hex(2):' % name
                # As reg export breaks long lists: after a comma, two blanks on the next line.
                parts, out_lines = data.split(','), []
                current = line
                for i, part in enumerate(parts):
                    current += part + (',' if i + 1 < len(parts) else '')
                    if len(current) > 76 and i + 1 < len(parts):
                        out_lines.append(current + '\\')
                        current = '  '
                out_lines.append(current)
                return '\n'.join(out_lines)
            return '"%s"="%s"' % (name, text.replace('\\', '\\\\'))
        return '\n'.join([
            'Windows Registry Editor Version 5.00', '',
            '[%s]' % key, '',
            '[%s\\VTRA]' % key, '',
            '[%s\\VTRA\\VTRA Wren]' % key,
            value('EventMessageFile', wren_files),
            '"TypesSupported"=dword:00000007', '',
            '[%s\\System\\Service Control Manager]' % key,
            value('EventMessageFile', scm_files),
            value('ParameterMessageFile', '%SystemRoot%\\System32\\kernelbase.dll'), '',
            '[-%s\\System\\Gone]' % key, '',
        ]) + '\n'
    shutil.copy(module, os.path.join(volume, 'WINDOWS', 'system32', 'MESSAGES-COPY.dll'))
    regs = {
        'utf16-expand': utf16_reg(version5(True)),
        'utf16-plain': utf16_reg(version5(False)),
        'utf8': version5(False).encode('utf-8'),
    }
    # REGEDIT4 writes REG_EXPAND_SZ as ANSI bytes.
    regs['regedit4'] = '\n'.join([
        'REGEDIT4', '', '[%s\\VTRA\\VTRA Wren]' % key,
        '"EventMessageFile"=hex(2):' + hex2(wren_files, 'cp1252'), '',
        '[%s\\System\\Service Control Manager]' % key,
        '"EventMessageFile"=hex(2):' + hex2(scm_files, 'cp1252'),
        '"ParameterMessageFile"="%SystemRoot%\\\\System32\\\\kernelbase.dll"', '']).encode('cp1252')
    kernelbase_5 = subprocess.run([o.msgtool, 'show', o.kernelbase, '5', '--ignore-inserts'],
                                  capture_output=True, check=True).stdout.decode()
    kernelbase_2 = subprocess.run([o.msgtool, 'show', o.kernelbase, '2', '--ignore-inserts'],
                                  capture_output=True, check=True).stdout.decode()
    for name, data in regs.items():
        path = os.path.join(scratch, name + '.reg')
        with open(path, 'wb') as f:
            f.write(data)
        status, out, err = r.run([small_log, '--registry', path, '--root', volume, '-f', 'json'])
        rows = json_lines(out)
        check(status == 0 and len(rows) == len(small), 'registry %s: status %d, %r'
              % (name, status, err))
        if len(rows) != len(small):
            continue
        check(rows[0].get('text') == 'Agent started: 50% %1 %%5 \u00fcn\u00efc\u00f6de\r\n'
              'line two\r\n', 'registry %s: the second file of the list: %r' % (name, rows[0]))
        # Service Control Manager: netevent.dll is missing; the module's copy lacks 0xC0001B5E;
        # %%N comes from kernelbase.dll.
        check(rows[3].get('error') ==
              'C:\\Windows\\System32\\netevent.dll: not found under %s; no message 0xC0001B5E '
              'in C:\\Windows\\System32\\Messages-copy.dll' % volume,
              'registry %s: the reasons of each file: %r' % (name, rows[3]))
        check(rows[4].get('error') == "no message file for source 'Unknown Source'",
              'registry %s: %r' % (name, rows[4]))
    # %%N: the source of the registry, its message taken from a --source mapping.
    status, out, err = r.run([small_log, '--registry', os.path.join(scratch, 'utf16-plain.reg'),
                              '--root', volume, '-f', 'json', '--only-id', '7006',
                              '--source', 'Service Control Manager=' + module])
    rows = json_lines(out)
    check(len(rows) == 1 and 'error' in rows[0], '%%N: the module lacks 7006: %r' % rows)
    # The parameter file of the command line, and a message of the module that shows %1.
    params = [dict(wren, id=1001, qualifiers=0, strings=['Failed: %%5 and %%2.'])]
    params_log = os.path.join(scratch, 'params.evtx')
    write_log(o.evtx_write, params_log, params)
    status, out, err = r.run([params_log, '--module', module, '-f', 'json', '--parameter-file',
                              o.kernelbase])
    rows = json_lines(out)
    check(len(rows) == 1 and rows[0].get('text') == 'Failed: %s and %s.\r\n'
          % (kernelbase_5, kernelbase_2), '%%%%N from --parameter-file: %r' % rows)
    status, out, err = r.run([params_log, '--module', module, '-f', 'json'])
    check(json_lines(out)[0].get('text') == 'Failed: %%5 and %%2.\r\n',
          '%%N without a parameter file stays')
    # --source comes before --module.
    status, out, err = r.run([params_log, '--module', module, '-f', 'json', '--source',
                              'vtra wren=' + o.kernelbase])
    kernelbase_1001 = subprocess.run([o.msgtool, 'show', o.kernelbase, '1001'],
                                     capture_output=True, check=True).stdout.decode()
    check(json_lines(out)[0].get('text') == kernelbase_1001, '--source before --module: %r' % out)


def check_damaged_log(logs):
    """A damaged log: warnings, the rest read, status 2, -o written."""
    r, o, module = logs.r, logs.o, logs.module
    scratch, agent = logs.scratch, logs.agent
    damaged = os.path.join(scratch, 'damaged.evtx')
    write_log(o.evtx_write, damaged, agent * 2, '--damage-chunk', '1')
    target = os.path.join(scratch, 'damaged.txt')
    status, out, err = r.run([damaged, '--module', module, '-f', 'json', '-o', target])
    check(status == 2, 'damaged: status %d' % status)
    lines = err.splitlines()
    check(lines and all(re.fullmatch(re.escape('msgtool: %s: offset 0x' % damaged) +
                                     r'[0-9a-f]+: .+', line) for line in lines),
          'damaged: warnings %r' % lines)
    with open(target) as f:
        kept = json_lines(f.read())
    check(0 < len(kept) < 2 * len(agent), 'damaged: %d records kept' % len(kept))


def check_half_damaged_and_preallocated_logs(logs):
    """A chunk whose header checksum does not match keeps its whole records
    (one warning); a preallocated log's unused room is no damage."""
    r, o, module = logs.r, logs.o, logs.module
    scratch, agent = logs.scratch, logs.agent
    whole = os.path.join(scratch, 'whole.evtx')
    write_log(o.evtx_write, whole, agent * 2)
    status, expected, _ = r.run([whole, '--module', module, '-f', 'json'])
    half = os.path.join(scratch, 'half.evtx')
    write_log(o.evtx_write, half, agent * 2, '--stale-chunk-header', '1')
    status, out, err = r.run([half, '--module', module, '-f', 'json'])
    check(status == 2 and out.replace('half.evtx', 'whole.evtx') == expected and
          err == 'msgtool: %s: offset 0x11000: chunk at offset 0x11000: header checksum does not '
          'match; each record checked on its own\n' % half,
          'half-damaged chunk: status %d, %r' % (status, err))
    room = os.path.join(scratch, 'room.evtx')
    write_log(o.evtx_write, room, agent * 2, '--unused-slots', '7')
    status, out, err = r.run([room, '--module', module, '-f', 'json'])
    check(status == 0 and err == '' and out.replace('room.evtx', 'whole.evtx') == expected,
          'preallocated log: status %d, %r' % (status, err))


def check_costly_log(logs):
    """A chunk whose records expand to hundreds of megabytes together: one warning for the
    chunk, status 2, and in each form output that parses and stays within the chunk's bound
    (32 MiB of expansion; without it the XML was 255 MB)."""
    r, o, scratch, module = logs.r, logs.o, logs.scratch, logs.module
    costly = os.path.join(scratch, 'costly.evtx')
    subprocess.run([o.evtx_write, costly, '--expansion', 'nested'], check=True)
    for form in ('text', 'json', 'xml'):
        status, out, err = r.run([costly, '--module', module, '-f', form])
        lines = err.splitlines()
        check(status == 2 and len(lines) == 1 and 'beyond the limits' in lines[0] and
              'skipped from record' in lines[0], 'costly %s: %d %r' % (form, status, lines))
        check(0 < len(out.encode('utf-8', 'surrogateescape')) < 32 << 20,
              'costly %s: %d bytes out' % (form, len(out)))
        if form == 'json':
            check(len(json_lines(out)) > 1, 'costly json: records')
        if form == 'xml':
            try:
                events = ET.fromstring(out.encode('utf-8', 'surrogateescape'))
                check(len(events) > 1, 'costly xml: records')
            except ET.ParseError as e:
                check(False, 'costly xml: not well-formed: %s' % e)


def check_standard_input(logs):
    """Standard input."""
    r, module, small = logs.r, logs.module, logs.small
    small_log = logs.small_log
    status, out, err = r.run(['-', '--module', module, '-f', 'json'], stdin=small_log)
    rows = json_lines(out)
    check(status == 0 and len(rows) == len(small) and rows[0]['file'] == 'standard input',
          'standard input: %d %r' % (status, err))


def main():
    parser = argparse.ArgumentParser()
    for name in ('msgtool', 'evtx-write', 'module', 'kernelbase', 'agent-events'):
        parser.add_argument('--' + name, required=True)
    o = parser.parse_args()
    for name in ('msgtool', 'evtx_write', 'module', 'kernelbase', 'agent_events'):
        setattr(o, name, os.path.abspath(getattr(o, name)))
    logs = Logs(o)
    for area in (check_errors, check_json_lines, check_text, check_text_descriptions,
                 check_record_fields, check_missing_strings, check_xml, check_filters,
                 check_times, check_jobs, check_sources, check_damaged_log,
                 check_half_damaged_and_preallocated_logs, check_costly_log,
                 check_standard_input):
        area(logs)
    shutil.rmtree(logs.scratch)
    for failure in failures:
        print('FAIL: ' + failure)
    print('evtx command line: %d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

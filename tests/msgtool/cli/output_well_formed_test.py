#!/usr/bin/env python3
"""msgtool's outputs stay well-formed whatever text an event log brings:
records whose fields (event data, provider, source name, computer, channel,
and the inserts of a message rendered through --module) hold unpaired
surrogates, C0 and C1 controls, U+FFFE and U+FFFF, read by `msgtool evtx`
in its three forms: the text is UTF-8, every JSON line parses with the text
it carries, the XML parses with U+FFFD where XML 1.0 has no form for a
character. The same for `msgtool render`'s JSON lines. And the time of a
record at the ends of the FILETIME range (0, the last instant of 9999 and
the first of 10000, the largest value) in the text, JSON and XML forms.
And markup a crafted log brings: element, attribute, entity and
processing-instruction names that are no XML names, an attribute given
twice, "]]>" in CDATA, "?>" in a processing instruction's data, and
markup inside an attribute value (damage: the record is skipped).

    output_well_formed_test.py --msgtool MSGTOOL --evtx-write EVTX_WRITE --module Messages.dll
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import xml.parsers.expat

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


# The writer takes UTF-8 text, which holds no unpaired surrogate: these
# private-use stand-ins are written and their units replaced in the log
# (written without checksums).
LONE = {'\ue0a1': '\ud800', '\ue0a2': '\udc00'}
# XML 1.0 has no form for these, not even a reference.
UNFIT = set(chr(c) for c in range(1, 0x20) if chr(c) not in '\t\n\r') | \
    {'\ufffe', '\uffff', '\ud800', '\udc00'}

AWKWARD = ('a' + ''.join(chr(c) for c in range(1, 0x20)) + 'b' +
           ''.join(chr(c) for c in range(0x7f, 0xa0)) + '\ufffe\uffff' +
           ' high \ue0a1 low \ue0a2 reversed \ue0a2\ue0a1 pair \U0001F600 <&>\'" end')


def as_read(text):
    """The text as the log holds it: the stand-ins as their surrogates."""
    return ''.join(LONE.get(c, c) for c in text)


def in_xml(text, attribute=False):
    """What an XML parser reads back from the event XML of `text`: U+FFFD for
    what XML cannot carry, line breaks normalized (CR LF and CR as LF), and
    in an attribute TAB and LF as spaces."""
    text = ''.join('\ufffd' if c in UNFIT else c for c in as_read(text))
    text = text.replace('\r\n', '\n').replace('\r', '\n')
    return text.replace('\t', ' ').replace('\n', ' ') if attribute else text


def on_terminal(text):
    """What the text form shows of `text` (common/terminal_text.h): CR LF
    and LF as LF, other C0 controls and DEL in caret notation, C1 controls
    as <U+XXXX>, unpaired surrogates as U+FFFD."""
    text = as_read(text).replace('\r\n', '\n')
    shown = []
    for c in text:
        if c in '\t\n':
            shown.append(c)
        elif ord(c) < 0x20 or c == '\x7f':
            shown.append('^' + chr(ord(c) ^ 0x40))
        elif 0x80 <= ord(c) <= 0x9f:
            shown.append('<U+%04X>' % ord(c))
        elif '\ud800' <= c <= '\udfff':
            shown.append('\ufffd')
        else:
            shown.append(c)
    return ''.join(shown)


def write_log(evtx_write, path, records):
    lines = ''.join(json.dumps(r, ensure_ascii=False) + '\n' for r in records)
    subprocess.run([evtx_write, path, '--zero-checksums'], input=lines.encode('utf-8'),
                   check=True)
    with open(path, 'rb') as f:
        data = f.read()
    for stand_in, lone in LONE.items():
        data = data.replace(stand_in.encode('utf-16-le'),
                            lone.encode('utf-16-le', 'surrogatepass'))
    with open(path, 'wb') as f:
        f.write(data)


def well_formed_fields(o, scratch):
    wren = {'provider': 'VTRA Wren', 'id': 1001, 'qualifiers': 0, 'level': 4,
            'channel': 'VTRA', 'computer': 'HOST', 'strings': ['plain']}
    # One record per field that reaches the output: (label, record, JSON field,
    # the XML element or attribute it shows in).
    cases = [
        ('event data', dict(wren, strings=[AWKWARD, 'x' + AWKWARD]), 'strings', 'Data'),
        ('message inserts (--module)', dict(wren, strings=[AWKWARD]), 'text', 'Message'),
        ('provider', dict(wren, provider=AWKWARD), 'provider', 'Provider@Name'),
        ('source name', dict(wren, source=AWKWARD), 'source', 'Provider@EventSourceName'),
        ('computer', dict(wren, computer=AWKWARD), 'computer', 'Computer'),
        ('channel', dict(wren, channel=AWKWARD), 'channel', 'Channel'),
    ]
    log = os.path.join(scratch, 'awkward.evtx')
    write_log(o.evtx_write, log, [record for _, record, _, _ in cases])
    expected = as_read(AWKWARD)

    def run(form):
        p = subprocess.run([o.msgtool, 'evtx', log, '--module', o.module, '-f', form],
                           capture_output=True)
        check(p.returncode == 0 and p.stderr == b'',
              '%s: status %d, %r' % (form, p.returncode, p.stderr))
        return p.stdout

    # Text: UTF-8, the surrogates as U+FFFD, the controls shown and none
    # acted on (no C0 but TAB and LF, no DEL, no C1), every field there.
    out = run('text')
    try:
        text = out.decode('utf-8')
    except UnicodeDecodeError as e:
        text = None
        check(False, 'text: not UTF-8: %s' % e)
    if text is not None:
        shown = on_terminal(AWKWARD)
        check(text.count(shown) >= len(cases), 'text: the fields shown %d times'
              % text.count(shown))
        acting = sorted(set(c for c in text if (ord(c) < 0x20 and c not in '\t\n') or
                            0x7f <= ord(c) <= 0x9f))
        check(not acting, 'text: control characters reach the terminal: %r' % acting)

    # JSON lines: each parses and carries the text as it was.
    rows = []
    out = run('json')
    try:
        # Lines at LF only: str.splitlines() also splits at U+0085, which
        # JSON carries as it stands.
        rows = [json.loads(line) for line in out.decode('utf-8').split('\n') if line]
    except (UnicodeDecodeError, ValueError) as e:
        check(False, 'json: not JSON lines: %s' % e)
    if check(len(rows) == len(cases), 'json: %d rows' % len(rows)):
        for (label, _, field, _), row in zip(cases, rows):
            value = row.get(field)
            if field == 'strings':
                check(value and value[0] == expected, 'json, %s: %r' % (label, value))
            elif field == 'text':
                check(value and expected in value, 'json, %s: %r' % (label, value))
            else:
                check(value == expected, 'json, %s: %r' % (label, value))

    # XML: parses; what XML cannot carry read back as U+FFFD.
    out = run('xml')
    ns = '{http://schemas.microsoft.com/win/2004/08/events/event}'
    try:
        events = ET.fromstring(out).findall(ns + 'Event')
    except ET.ParseError as e:
        events = []
        check(False, 'xml: not well-formed: %s' % e)
    if events and check(len(events) == len(cases), 'xml: %d events' % len(events)):
        for (label, _, _, where), event in zip(cases, events):
            element, _, attribute = where.partition('@')
            found = event.find('.//' + ns + element)
            value = None if found is None else \
                found.get(attribute) if attribute else found.text
            if element == 'Message':
                # RenderingInfo keeps CR as a reference: only unfit replaced.
                read = ''.join('\ufffd' if c in UNFIT else c for c in expected)
                check(value is not None and read in value, 'xml, %s: %r' % (label, value))
            else:
                check(value == in_xml(AWKWARD, bool(attribute)), 'xml, %s: %r' % (label, value))
        info = events[2].find(ns + 'RenderingInfo')
        check(info is not None and info.findtext(ns + 'Provider') ==
              ''.join('\ufffd' if c in UNFIT else c for c in expected),
              'xml: RenderingInfo Provider keeps its CR')

    # render: JSON lines whose strings carry the controls (JSON input has no
    # unpaired surrogate in UTF-8; its escapes are JSON's own).
    controls = ''.join(chr(c) for c in range(1, 0x20)) + '\x7f\x9f\ufffe\uffff'
    event = json.dumps({'id': '0x000003E9', 'strings': [controls]}) + '\n'
    p = subprocess.run([o.msgtool, 'render', o.module], input=event.encode(),
                       capture_output=True)
    try:
        row = json.loads(p.stdout.decode('utf-8'))
        check(controls in row.get('text', ''), 'render: %r' % row)
    except (UnicodeDecodeError, ValueError) as e:
        check(False, 'render: not a JSON line: %s %r' % (e, p.stdout))


def civil(days):
    """Days since 1601-01-01 as (year, month, day), past datetime's range too:
    the Gregorian calendar repeats every 400 years (146097 days)."""
    import datetime
    eras, rest = divmod(days, 146097)
    d = datetime.date(1601, 1, 1) + datetime.timedelta(days=rest)
    return d.year + 400 * eras, d.month, d.day


def iso(filetime):
    seconds, fraction = divmod(filetime, 10 ** 7)
    days, second = divmod(seconds, 86400)
    y, m, d = civil(days)
    return '%04d-%02d-%02dT%02d:%02d:%02d.%07dZ' % (y, m, d, second // 3600, second // 60 % 60,
                                                     second % 60, fraction)


def file_time_extremes(o, scratch):
    year10000 = 0x24C85A5ED1C04000
    cases = [
        (0, '1601-01-01T00:00:00.0000000Z'),
        (year10000 - 1, '9999-12-31T23:59:59.9999999Z'),
        (year10000, '10000-01-01T00:00:00.0000000Z'),
        (2 ** 64 - 1, '60056-05-28T05:36:10.9551615Z'),
    ]
    for filetime, shown in cases:
        check(iso(filetime) == shown, 'time oracle: %d %s' % (filetime, iso(filetime)))
    log = os.path.join(scratch, 'times.evtx')
    write_log(o.evtx_write, log, [{'provider': 'P', 'id': 1, 'time': t} for t, _ in cases])

    def run(form):
        return subprocess.run([o.msgtool, 'evtx', log, '-f', form],
                              capture_output=True).stdout.decode('utf-8')

    written = [line.split(':', 1)[1].strip() for line in run('text').splitlines()
               if line.startswith('Record Written:')]
    rows = [json.loads(line) for line in run('json').split('\n') if line]
    ns = '{http://schemas.microsoft.com/win/2004/08/events/event}'
    created = [e.find('.//' + ns + 'TimeCreated').get('SystemTime')
               for e in ET.fromstring(run('xml')).findall(ns + 'Event')]
    for k, (filetime, shown) in enumerate(cases):
        check(k < len(written) and written[k] == shown, 'text time %d: %r' % (filetime, written))
        check(k < len(rows) and rows[k]['record_written'] == shown and
              rows[k].get('created') == shown,
              'json time %d: %r' % (filetime, rows[k] if k < len(rows) else None))
        check(k < len(created) and created[k] == shown, 'xml time %d: %r' % (filetime, created))


def read_markup(data):
    """The event XML as an XML 1.0 parser reads it (no namespaces: a log may
    use a prefix it never declares): the elements with their attributes,
    the text of each EventData, the processing instructions; None when the
    XML is not well-formed."""
    parser = xml.parsers.expat.ParserCreate()
    read = {'elements': [], 'text': [], 'pis': []}
    inside = []

    def start(name, attributes):
        read['elements'].append((name, attributes))
        inside.append(name)
        if name == 'EventData':
            read['text'].append('')

    def end(name):
        inside.pop()

    def text(data):
        if inside and inside[-1] == 'EventData':
            read['text'][-1] += data

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    parser.ProcessingInstructionHandler = lambda target, data: read['pis'].append((target, data))
    try:
        parser.Parse(data, True)
    except xml.parsers.expat.ExpatError as e:
        check(False, 'markup: not well-formed: %s' % e)
        return None
    return read


def crafted_markup(o, scratch):
    lone = '\ue0a1'  # an unpaired high surrogate in the log
    record = {'provider': 'P', 'id': 1, 'strings': ['s'], 'markup': [
        {'element': 'bad name<' + lone,
         'attributes': [['a b', '1'], ['a b', '2'], ['ok', '3'], ['', 'e'], ['\x01', 'c']],
         'text': 't'},
        {'element': '1st'}, {'element': ':x'}, {'element': 'a:b'}, {'element': 'a:b:c'},
        {'element': ''}, {'element': 'xmlns:auto-ns3'},
        {'cdata': 'x]]>y]]>z\x01' + lone},
        {'entity': 'nbsp'}, {'entity': 'amp'}, {'entity': 'a<b'},
        {'pi': 'xml', 'data': 'v?>w'}, {'pi': 'x y', 'data': ''}, {'pi': 'XmL', 'data': '?>'},
    ]}
    log = os.path.join(scratch, 'markup.evtx')
    write_log(o.evtx_write, log, [record])
    # Without message files: their absence said once on standard error.
    no_texts = b'msgtool: evtx: no message files given'
    for form in ('text', 'json'):
        p = subprocess.run([o.msgtool, 'evtx', log, '-f', form], capture_output=True)
        check(p.returncode == 0 and p.stderr.startswith(no_texts) and
              p.stderr.count(b'\n') == 1 and b'P' in p.stdout,
              'markup, %s: status %d, %r' % (form, p.returncode, p.stderr))
    p = subprocess.run([o.msgtool, 'evtx', log, '-f', 'xml'], capture_output=True)
    check(p.returncode == 0 and p.stderr.startswith(no_texts) and p.stderr.count(b'\n') == 1,
          'markup, xml: status %d, %r' % (p.returncode, p.stderr))
    read = read_markup(p.stdout)
    if read is None:
        return
    names = [name for name, _ in read['elements']]
    fffd = '\ufffd'
    for name in ('bad_x0020_name_x003C__xD800_', '_x0031_st', '_x003A_x', 'a:b',
                 'a_x003A_b_x003A_c', '_', 'xmlns:auto-ns3'):
        check(name in names, 'markup: element %r in %r' % (name, names))
    attributes = dict(read['elements'][names.index('bad_x0020_name_x003C__xD800_')][1]) \
        if 'bad_x0020_name_x003C__xD800_' in names else {}
    check(attributes == {'a_x0020_b': '1', 'ok': '3', '_': 'e', '_x0001_': 'c'},
          'markup: attributes (a repeat left out) %r' % attributes)
    check(read['text'] == ['x]]>y]]>z' + fffd + fffd + '&nbsp;&&a<b;'],
          'markup: CDATA and references read back %r' % read['text'])
    check(read['pis'] == [('_x0078_ml', 'v?' + fffd + 'w'), ('x_x0020_y', ''),
                          ('_x0058_mL', '?' + fffd)], 'markup: processing instructions %r'
          % read['pis'])

    # Markup inside an attribute value: damage, reported; the XML stays whole.
    damaged = os.path.join(scratch, 'markup-damaged.evtx')
    write_log(o.evtx_write, damaged, [
        {'provider': 'A', 'id': 1},
        {'provider': 'B', 'id': 2, 'markup': [{'cdata': 'x', 'in': 'attribute'}]},
        {'provider': 'C', 'id': 3, 'markup': [{'pi': 't', 'data': 'd', 'in': 'attribute'}]},
        {'provider': 'D', 'id': 4, 'markup': [{'entity': 'nbsp', 'in': 'attribute'}]},
    ])
    p = subprocess.run([o.msgtool, 'evtx', damaged, '-f', 'xml'], capture_output=True)
    warnings = p.stderr.decode('utf-8', 'replace').splitlines()[1:]  # after the line on texts
    check(p.returncode == 2 and len(warnings) == 2 and
          'CDATA inside an attribute value' in warnings[0] and
          'processing instruction inside an attribute value' in warnings[1],
          'markup in an attribute: status %d, %r' % (p.returncode, warnings))
    read = read_markup(p.stdout)
    if read is not None:
        shown = [a['Name'] for name, a in read['elements'] if name == 'Provider' and 'Name' in a]
        check(shown == ['A', 'D'], 'markup in an attribute: records shown %r' % shown)
        values = [a.get('v') for name, a in read['elements'] if name == 'Markup']
        check(values == ['&nbsp;'], 'markup in an attribute: the reference as text %r' % values)


def main():
    parser = argparse.ArgumentParser()
    for name in ('msgtool', 'evtx-write', 'module'):
        parser.add_argument('--' + name, required=True)
    o = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix='msgtool_well_formed_')
    try:
        well_formed_fields(o, scratch)
        file_time_extremes(o, scratch)
        crafted_markup(o, scratch)
    finally:
        shutil.rmtree(scratch)
    for failure in failures:
        print('FAIL: ' + failure)
    print('well-formed outputs: %d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/python3
"""The reader against the packaged readers of event logs, record by record.

  oracle_test.py EVTX_DUMP [--agent RGS CATALOG EVTX_WRITE DIR] LOG.evtx...

For each log, what evtx_dump delivers (its JSON lines) is compared with what
libevtx's evtxexport (text output) and python3-evtx read from the same file:
the same records (every record they read, by number), and for each the same
event id and qualifiers, provider and source, time written and created,
level, task, user, computer, channel and insertion strings, and where
python3-evtx says them, EventRecordID, opcode, keywords, process and
thread ids, provider GUID, the data items' names, binary data and an error
record's ProcessingErrorData. Values the packaged readers write in their own way (hex
numbers padded to 16 digits, times to the microsecond) are compared as
values. A log a packaged reader refuses as a whole is left to the other one.

--agent writes a log of the agent's events with the test-log writer first
(into DIR) and checks it the same way: every event source the registration
script RGS names, identifiers of the catalog with their qualifiers, strings
with %, line breaks and text beyond ASCII, several chunks, one of them
damaged, which our reader must report; and the same events in a
preallocated log (unused chunk slots at its end) whose second chunk's header
checksum does not match, whose every record our reader must read with one
warning.

The event XML of every log is compared with evtxexport's XML output record
by record as trees (names, attributes, texts, children in order; values
in one form as for the fields); --agent also writes a log of the
platform's event-data shapes (arrays, named and optional data, NULL
values) for it, whose every record evtxexport must read, and a log of
the fields beside the event data (fields_log) that both read.
"""
import base64
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import Evtx.Evtx as evtx

EVENT_NS = "{http://schemas.microsoft.com/win/2004/08/events/event}"
FILETIME_EPOCH_DELTA = 116444736000000000  # 1601 to 1970 in 100 ns
CHUNK_SIZE = 65536


def normal(text):
    """A value as text, in one form whoever wrote it."""
    text = text.replace("\r\n", "\n").replace("\r", "\n").rstrip("\n")
    # evtxexport writes characters beyond the first plane wrongly.
    text = "".join(c if ord(c) < 0x10000 else "?" for c in text)
    if re.fullmatch(r"0x[0-9a-fA-F]+", text):
        return "0x%x" % int(text, 16)
    if re.fullmatch(r"\{[0-9a-fA-F-]{36}\}", text):
        return text.upper()
    m = re.fullmatch(r"(\d{4}-\d\d-\d\d)[T ](\d\d:\d\d:\d\d)(\.\d+)?Z?", text)
    if m:
        return m.group(1) + "T" + m.group(2) + (m.group(3) or ".0")[:7].ljust(7, "0")
    return text


def ours(dump, path):
    run = subprocess.run([dump, "--xml", path], capture_output=True, text=True, check=True)
    out = run.stdout
    # The offsets of the records reported damaged.
    damaged = {int(m, 16) for m in re.findall(r"record (?:\d+ )?at offset (0x[0-9a-f]+): (?!size fields)", run.stderr)}
    for m in re.findall(r"chunk at offset (0x[0-9a-f]+): .*; skipped", run.stderr):
        damaged |= set(range(int(m, 16), int(m, 16) + CHUNK_SIZE))
    records = {"damaged": damaged}
    for line in out.splitlines():
        item = json.loads(line)
        if "record" in item:
            records[item["record"]] = item
    return records


def from_evtxexport(path):
    """Records as evtxexport's text output has them; None when it refuses the file."""
    run = subprocess.run(["evtxexport", path], capture_output=True)
    text = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        return None
    records = {}
    for block in re.split(r"\n\n(?=Event number)", text):
        m = re.search(r"^Event number\t+: (\d+)$", block, re.M)
        if not m:
            continue
        number = int(m.group(1))
        fields = dict(re.findall(r"^([A-Za-z ]+?)\t+: (.*)$", block, re.M))
        strings = []
        parts = re.split(r"^String: \d+\t+: ", block, flags=re.M)
        for part in parts[1:]:
            strings.append(part[:-1] if part.endswith("\n") else part)
        if parts[1:]:
            strings[-1] = strings[-1].rstrip("\n")
        records[number] = {
            "id": int(re.search(r"\((\d+)\)", fields["Event identifier"]).group(1)),
            "source": fields.get("Source name", ""),
            "computer": fields.get("Computer name", ""),
            "written": fields["Written time"],
            "strings": strings,
        }
    return records


def from_evtxexport_xml(path):
    """The event XML evtxexport writes, by EventRecordID; None when it reads no record."""
    run = subprocess.run(["evtxexport", "-f", "xml", path], capture_output=True)
    text = run.stdout.decode("utf-8", "replace")
    trees = {}
    for block in re.findall(r"^<Event[ >].*?^</Event>$", text, re.S | re.M):
        try:
            root = ElementTree.fromstring(block)
        except ElementTree.ParseError:
            continue
        number = root.findtext("%sSystem/%sEventRecordID" % (EVENT_NS, EVENT_NS))
        if number:
            trees[int(number)] = root
    return trees or None


def xml_value(text):
    """A value of the event's XML in one form: evtxexport writes real
    numbers with an exponent (1.500000e+000 for 1.5)."""
    text = normal(text)
    if re.fullmatch(r"-?\d+\.\d+(e[+-]\d+)?", text):
        return repr(float(text))
    return text


def tree(element):
    """An element as (name, attributes, text, children), values in one form;
    the text of an element with children (evtxexport's indentation) left out."""
    children = list(element)
    text = "" if children else xml_value(element.text or "")
    return (element.tag, {k: xml_value(v) for k, v in element.attrib.items()}, text,
            [tree(c) for c in children])


def tree_difference(a, b, where=""):
    """Where two trees first differ, and how; None when they are the same."""
    where = "%s/%s" % (where, a[0].replace(EVENT_NS, ""))
    if a[0] != b[0]:
        return "%s: element %s, evtxexport has %s" % (where, a[0], b[0])
    if a[1] != b[1] or a[2] != b[2]:
        return "%s: %r %r, evtxexport has %r %r" % (where, a[1], a[2], b[1], b[2])
    for x, y in zip(a[3], b[3]):
        difference = tree_difference(x, y, where)
        if difference:
            return difference
    if len(a[3]) != len(b[3]):
        return "%s: %d children, evtxexport has %d" % (where, len(a[3]), len(b[3]))
    return None


def compare_xml(path, mine, problems):
    """Our event XML against evtxexport's, record by record, as trees."""
    theirs = from_evtxexport_xml(path)
    if theirs is None:
        return 0
    compared = 0
    for item in mine.values():
        if not isinstance(item, dict) or "xml" not in item:
            continue
        root = ElementTree.fromstring(item["xml"])
        number = root.findtext("%sSystem/%sEventRecordID" % (EVENT_NS, EVENT_NS))
        if number is None or int(number) not in theirs:
            continue
        compared += 1
        difference = tree_difference(tree(root), tree(theirs[int(number)]))
        if difference:
            problems.append("%s: record %s: %s" % (path, number, difference))
    return compared


def leaves(element):
    children = list(element)
    if not children:
        return [element.text or ""]
    if all(c.tag == "string" for c in children):  # an array's items
        return [c.text or "" for c in children]
    result = []
    for child in children:
        result += leaves(child)
    return result


def from_python_evtx(path):
    records = {}
    try:
        with evtx.Evtx(path) as log:
            for record in log.records():
                root = ElementTree.fromstring(record.xml())
                system = root.find(EVENT_NS + "System")
                event_id = system.find(EVENT_NS + "EventID")
                provider = system.find(EVENT_NS + "Provider")
                created = system.find(EVENT_NS + "TimeCreated")
                strings, names = [], []
                data = root.find(EVENT_NS + "EventData")
                binary = ""
                if data is not None:
                    for d in data.findall(EVENT_NS + "Data"):
                        text = d.text or ""
                        # python3-evtx writes an array's items as text.
                        items = re.fullmatch(r"(?:<string>(.*?)</string>\n)+", text, re.S)
                        if items:
                            strings += re.findall(r"<string>(.*?)</string>\n", text, re.S)
                        else:
                            strings += leaves(d) if list(d) else [text]
                        names += [d.get("Name", "")] * (len(strings) - len(names))
                    # python3-evtx writes binary data in base64.
                    binary = base64.b64decode(data.findtext(EVENT_NS + "Binary") or "").hex().upper()
                error = root.find(EVENT_NS + "ProcessingErrorData")
                if error is not None:
                    error = {"error_code": int(error.findtext(EVENT_NS + "ErrorCode")),
                             "data_item_name": error.findtext(EVENT_NS + "DataItemName") or "",
                             "event_payload": base64.b64decode(
                                 error.findtext(EVENT_NS + "EventPayload") or "").hex().upper()}
                user = root.find(EVENT_NS + "UserData")
                if user is not None:
                    names = None  # its leaves' names are ours alone
                    for child in user:
                        strings += leaves(child)
                qualifiers = event_id.get("Qualifiers") or None
                execution = system.find(EVENT_NS + "Execution")
                execution = execution.attrib if execution is not None else {}
                number = system.findtext(EVENT_NS + "EventRecordID")
                opcode = system.findtext(EVENT_NS + "Opcode")
                keywords = system.findtext(EVENT_NS + "Keywords")
                security = system.find(EVENT_NS + "Security")
                level = system.findtext(EVENT_NS + "Level")
                task = system.findtext(EVENT_NS + "Task")
                records[record.record_num()] = {
                    "offset": record.offset(),
                    "id": int(event_id.text),
                    "qualifiers": int(qualifiers) if qualifiers else None,
                    "provider": provider.get("Name", ""),
                    "source": provider.get("EventSourceName") or provider.get("Name", ""),
                    "channel": (system.findtext(EVENT_NS + "Channel") or ""),
                    "computer": (system.findtext(EVENT_NS + "Computer") or ""),
                    "created": created.get("SystemTime") if created is not None else None,
                    "user": security.get("UserID", "") if security is not None else "",
                    "level": int(level) if level else None,
                    "task": int(task) if task else None,
                    "strings": strings,
                    # Where our reader drops the NULL items at the end, the
                    # names go with them: compared as far as ours go.
                    "names": names,
                    "binary": binary,
                    "processing_error": error,
                    "event_record_id": int(number) if number else None,
                    "opcode": int(opcode) if opcode else None,
                    "keywords": int(keywords, 16) if keywords else None,
                    "process_id": int(execution["ProcessID"]) if execution.get("ProcessID") else None,
                    "thread_id": int(execution["ThreadID"]) if execution.get("ThreadID") else None,
                    "provider_guid": provider.get("Guid", "").upper(),
                }
    except Exception as error:  # the reader refuses the file as a whole
        print("python3-evtx refuses %s: %s" % (path, error))
        return None
    return records


def filetime_text(ticks):
    import datetime
    seconds, fraction = divmod(ticks - FILETIME_EPOCH_DELTA, 10000000)
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return t.strftime("%Y-%m-%dT%H:%M:%S") + ".%07d" % fraction


def micro(text):
    """Microseconds since 1970 of an ISO 8601 time."""
    import datetime
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?", text)
    t = datetime.datetime(*[int(g) for g in m.groups()[:6]])
    fraction = int((m.group(7) or "0")[:6].ljust(6, "0"))
    return int((t - datetime.datetime(1970, 1, 1)).total_seconds()) * 1000000 + fraction


MONTHS = {m: i + 1 for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])}


def evtxexport_time(text):
    m = re.fullmatch(r"(\w{3}) (\d\d), (\d{4}) (\d\d:\d\d:\d\d)\.(\d{7})\d* UTC", text)
    return "%s-%02d-%sT%s.%s" % (m.group(3), MONTHS[m.group(1)], m.group(2), m.group(4), m.group(5))


def same(x, y):
    """Values equal, the packaged readers' own forms allowed for."""
    if x == y:
        return True
    if isinstance(x, list) and isinstance(y, list):
        return len(x) == len(y) and all(same(a, b) for a, b in zip(x, y))
    if isinstance(x, str) and isinstance(y, str):
        if x.lower() in ("true", "false") and x.lower() == y.lower():
            return True
        try:  # times: python3-evtx rounds to the microsecond through a float
            return abs(micro(x) - micro(y)) <= 2
        except (AttributeError, ValueError):
            return False
    return False


def fields(record, who):
    """The fields compared, in one form for every reader."""
    strings = [xml_value(s) for s in record["strings"]]
    if who == "evtxexport":
        # evtxexport adds the record's binary data as hex digits, leaves out
        # empty strings at the end and NULL values where they stand (ours
        # keep their place, so that later strings keep their numbers), and
        # takes an error record's ProcessingErrorData as strings (ours has
        # none there: it is the record's processing_error).
        if record.get("has_binary") and strings and re.fullmatch(r"[0-9A-F]+", strings[-1]):
            strings.pop()
        strings = [s for s in strings if s]
        if record.get("error_record"):
            strings = []
    result = {"id": record["id"], "source": record["source"], "computer": record["computer"],
              "strings": strings}
    if "provider" in record:
        for key in ("provider", "channel", "qualifiers", "user", "level", "task",
                    "event_record_id", "opcode", "keywords", "process_id", "thread_id",
                    "provider_guid", "binary", "processing_error"):
            result[key] = record.get(key)
        result["provider_guid"] = (result["provider_guid"] or "").upper()
        result["binary"] = result["binary"] or ""
        result["names"] = record.get("names", [])
        result["created"] = normal(record["created"]) if record.get("created") else None
    if "written" in record:
        result["written"] = record["written"]
    return result


def compare(path, mine, readers, problems):
    """Ours against each reader: a difference is one where the other reader
    does not read the record as we do (the packaged readers have faults of
    their own, where they disagree with each other)."""
    for who, theirs in readers.items():
        others = [r for w, r in readers.items() if w != who]
        for number in sorted(set(theirs) - set(mine) - {"damaged"}):
            if theirs[number].get("offset") in mine["damaged"]:
                continue  # a damaged record, which ours reports
            problems.append("%s: record %d read by %s, not by us" % (path, number, who))
        for number in sorted(set(theirs) & (set(mine) - {"damaged"})):
            ours = dict(mine[number])
            ours["has_binary"] = "<Binary>" in ours.get("xml", "")
            ours["error_record"] = "processing_error" in ours
            if who == "evtxexport":
                ours["written"] = filetime_text(ours["written"])
            if ours.get("created") is not None:
                ours["created"] = filetime_text(ours["created"])
            a = fields(ours, who)
            b = fields(dict(theirs[number], has_binary=ours["has_binary"],
                            error_record=ours["error_record"]), who)
            # Items without a value at the end: ours has none (python3-evtx
            # empty strings); their names go with them.
            if b.get("names") is None or len(b["names"]) < len(a["names"]):
                b.pop("names", None)  # compared where the reader has names for ours
            else:
                b["names"] = b["names"][:len(a["names"])]
            for key in b:
                if key == "written":
                    a[key] = a[key]
                    b[key] = evtxexport_time(b[key])
                if same(a[key], b[key]):
                    continue
                agreed = False
                for other in others:
                    if number in other and key in other[number]:
                        # Ours in the form the other reader's values take.
                        other_who = [w for w, r in readers.items() if r is other][0]
                        c = fields(dict(other[number], has_binary=ours["has_binary"],
                                        error_record=ours["error_record"]), other_who)
                        ours_there = fields(ours, other_who)
                        agreed = agreed or (key in c and same(ours_there[key], c[key]))
                if not agreed:
                    problems.append("%s: record %d: %s %r, %s has %r" %
                                    (path, number, key, a[key], who, b[key]))


def agent_log(rgs, catalog, write, directory, problems):
    import os
    sources = re.findall(r"ForceRemove '([^']*)'\s*\{\s*val EventMessageFile", open(rgs).read())
    ids = [int(m["id"], 16) for m in json.load(open(catalog))["messages"]]
    strings = ["50% done", "%1 stays %1", "line one\r\nline two", "Zürich ☃ 東京 𝄞",
               "a & b < c > d \"quoted\" 'single'", "", "%%1001"]
    lines = []
    for i, ident in enumerate(ids):
        record = {"provider": sources[i % len(sources)], "id": ident & 0xFFFF,
                  "qualifiers": ident >> 16, "level": (4, 3, 2)[i % 3],
                  "computer": "AGENT-HOST", "channel": "VTRA",
                  "time": 133000000000000000 + i * 10000000,
                  "strings": strings[: i % (len(strings) + 1)]}
        lines.append(json.dumps(record))
    path = os.path.join(directory, "agent.evtx")
    subprocess.run([write, path, "--repeat", "4", "--damage-chunk", "1"],
                   input="\n".join(lines) + "\n", text=True, check=True)
    # The same events in a preallocated log, one chunk's header checksum
    # not matching (its cached string offsets rewritten), its records whole.
    half = os.path.join(directory, "half-damaged.evtx")
    subprocess.run([write, half, "--repeat", "4", "--stale-chunk-header", "1",
                    "--unused-slots", "3"], input="\n".join(lines) + "\n", text=True, check=True)
    if len(sources) != 20:
        problems.append("%s: %d event sources, not 20" % (rgs, len(sources)))
    return path, half


def shape_log(write, directory):
    """A log whose event data has the platform's shapes: arrays of every
    type evtxexport reads (its signed items not negative: evtxexport reads
    them wrongly), named data items, optional substitutions of NULL values,
    an optional empty string, an array of no items."""
    import os

    def utf16(*items):
        return "".join(i.encode("utf-16-le").hex() + "0000" for i in items)

    arrays = [(0x81, utf16("one", "two words", "")), (0x82, "616200636400"),
              (0x83, "0105"), (0x84, "01ff"), (0x85, "01000200"), (0x86, "0100ffff"),
              (0x87, "0100000002000000"), (0x88, "01000000ffffffff"),
              (0x89, "01000000000000000200000000000000"),
              (0x8a, "0100000000000000ffffffffffffffff"),
              (0x8b, "0000c03f0000c0bf"), (0x8c, "000000000000f83f000000000000d0bf"),
              (0x8f, "2596845478549449a5ba3e3b0328c30d2596845478549449a5ba3e3b0328c30e"),
              (0x91, "1826fd64a1d8d1011826fd64a1d8d101"),
              (0x92, "e00707000500080012000c0033002a02e00707000500080012000c0033002a02"),
              (0x94, "e7030000ff000000"), (0x95, "00000000000020800100000000000000")]
    records = [{"id": 100 + i, "strings": ["before"],
                "values": [{"type": t, "hex": h, "name": "Items"},
                           {"type": t, "hex": h, "optional": True}]}
               for i, (t, h) in enumerate(arrays)]
    records += [
        {"id": 200, "values": [{"type": 0, "name": "Gone", "optional": True},
                               {"type": 1, "hex": utf16("kept")[:-4], "name": "Kept"}]},
        {"id": 201, "values": [{"type": 0, "optional": True}]},
        {"id": 202, "values": [{"type": 1, "hex": "", "name": "Empty", "optional": True}]},
        {"id": 203, "values": [{"type": 0x81, "hex": "", "name": "None"}]},
        {"id": 204, "values": [{"type": 0x81, "hex": utf16("a", "b"), "name": "A", "optional": True},
                               {"type": 0, "name": "B", "optional": True},
                               {"type": 8, "hex": "07000000", "name": "C"}]},
        # Named data holding C0 controls and ESC (python3-evtx, which
        # refuses this log, would refuse a log for them: its XML of them
        # does not parse).
        {"id": 300, "values": [{"type": 1, "text": "a\x1b[31mred\x02\x0f", "name": "Privileges"},
                               {"type": 1, "text": "b", "name": "Privileges"}]},
    ]
    for record in records:
        record["provider"] = "VTRA Lark"
    path = os.path.join(directory, "shapes.evtx")
    subprocess.run([write, path], input="".join(json.dumps(r) + "\n" for r in records),
                   text=True, check=True)
    return path, len(records)


def fields_log(write, directory):
    """A log of the fields beside the event data, which both packaged
    readers read: a forwarded event's TimeCreated stored as text, a record
    header's time of zero, renumbered records (EventRecordID), audit
    keywords, named data with line breaks, binary data, an error record's
    ProcessingErrorData."""
    import os
    records = [
        {"id": 4688, "level": 0, "time": 131124751716816408, "written": 0,
         "time_text": "2016-07-08T18:12:51.6816408Z", "event_record_id": 111,
         "keywords": 0x8020000000000000,
         "values": [{"type": 1, "text": "S-1-5-18", "name": "SubjectUserSid"},
                    {"type": 1, "text": "line one\r\nline two", "name": "ScriptBlockText"}]},
        {"id": 4625, "level": 0, "time_text": "2016-07-08T18:12:51Z", "event_record_id": 112,
         "keywords": 0x8010000000000000, "strings": ["x"], "binary": "0ab0ff"},
        {"id": 7, "event_record_id": 116, "time": 131124751716816408,
         "processing_error": {"code": 15005, "data_item": "Reason", "payload": "01020304"}},
    ]
    for record in records:
        record["provider"] = "Forwarded Source"
    path = os.path.join(directory, "fields.evtx")
    subprocess.run([write, path], input="".join(json.dumps(r) + "\n" for r in records),
                   text=True, check=True)
    return path


def main():
    dump, paths = sys.argv[1], sys.argv[2:]
    problems = []
    shapes = None
    if paths[:1] == ["--agent"]:
        agent, half = agent_log(*paths[1:5], problems)
        shapes, shape_records = shape_log(*paths[3:5])
        paths = paths[5:] + [agent, half, shapes, fields_log(*paths[3:5])]
        warned = subprocess.run([dump, half], capture_output=True, text=True).stderr
        if not re.fullmatch(r"evtx_dump: [^\n]*: chunk at offset 0x11000: header checksum does "
                            r"not match; each record checked on its own\n", warned):
            problems.append("%s: warnings %r; expected one, for its second chunk" % (half, warned))
        dumped = subprocess.run([dump, "--count", agent], capture_output=True, text=True).stdout
        totals = json.loads(dumped.splitlines()[-1])
        size = __import__("os").path.getsize(agent)
        if totals["damagedChunks"] != 1 or size < 4096 + 3 * CHUNK_SIZE:
            problems.append("%s: %s in %d bytes; expected several chunks, one damaged" %
                            (agent, totals, size))
    for path in paths:
        mine = ours(dump, path)
        readers = {}
        for who, theirs in (("evtxexport", from_evtxexport(path)),
                            ("python3-evtx", from_python_evtx(path))):
            if theirs is not None:
                readers[who] = theirs
                print("%s: %d records, %s reads %d" % (path, len(mine) - 1, who, len(theirs)))
        if not readers:
            print("%s: %d records; no packaged reader reads it" % (path, len(mine) - 1))
        compare(path, mine, readers, problems)
        compared = compare_xml(path, mine, problems)
        print("%s: the XML of %d records compared with evtxexport's" % (path, compared))
        # evtxexport writes control characters as they stand: its XML of the
        # record that holds them does not parse, and is not compared.
        if path == shapes and compared != shape_records - 1:
            problems.append("%s: evtxexport read the XML of %d records of %d" %
                            (path, compared, shape_records))
    for p in problems[:60]:
        print(p[:400])
    if len(problems) > 60:
        print("... %d problems in all" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

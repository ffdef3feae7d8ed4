#!/usr/bin/env python3
"""Events shaped as manifest-based providers write them, as JSON lines for
the test-log writer (evtx_write): many named data items of every common
value type (strings, integers, GUIDs, SIDs, times, binary), string and
integer arrays, optional values left NULL, long multi-line strings.

    evtx_manifest_events.py [COUNT]   (default 2000 events)
"""

import json
import sys


def utf16(*items):
    return "".join(i.encode("utf-16-le").hex() + "0000" for i in items)


def text(s):
    return {"type": 1, "hex": s.encode("utf-16-le").hex()}


def u32(n):
    return {"type": 8, "hex": (n & 0xFFFFFFFF).to_bytes(4, "little").hex()}


def u64hex(n):
    return {"type": 0x15, "hex": n.to_bytes(8, "little").hex()}


SID = "010500000000000515000000a065cf7e784b9b5ffe77c87001020000"
GUID = "2596845478549449a5ba3e3b0328c30d"


def event(i):
    shape = i % 4
    values = [
        dict(text("S-1-5-21-%d" % (1000 + i % 7)), name="SubjectUserSid"),
        dict(text("user%d" % (i % 13)), name="SubjectUserName"),
        dict(text("CONTOSO"), name="SubjectDomainName"),
        dict(u64hex(0x3e7 + i), name="SubjectLogonId"),
        dict({"type": 0x0F, "hex": GUID}, name="ActivityGuid"),
        dict({"type": 0x13, "hex": SID}, name="TargetSid"),
        dict(u32(i * 37), name="ProcessId"),
        dict({"type": 0x11, "hex": (134417664000000000 + i * 10000).to_bytes(8, "little").hex()},
             name="When"),
        dict(text("C:\\Windows\\System32\\svchost.exe -k netsvcs -p -s Schedule"),
             name="ProcessName"),
        dict({"type": 0x0E, "hex": bytes(range(i % 5, i % 5 + 24)).hex()}, name="Blob"),
    ]
    if shape == 0:
        values.append(dict(text("line one of a script block\r\n  $x = Get-Item %d\r\n"
                                "  Write-Output $x\r\n" % i * 4), name="ScriptBlockText"))
    if shape == 1:
        values.append({"type": 0x81, "hex": utf16("SeSecurityPrivilege", "SeBackupPrivilege",
                                                  "SeRestorePrivilege", "SeDebugPrivilege"),
                       "name": "PrivilegeList"})
        values.append({"type": 0x88, "hex": "".join((k * 7).to_bytes(4, "little").hex()
                                                    for k in range(6)), "name": "Ports"})
    if shape == 2:
        values.append({"type": 0, "name": "Gone", "optional": True})
        values.append(dict(text(""), name="Empty", optional=True))
        values.append(dict(text("kept %d" % i), name="Status", optional=True))
    return {"provider": "Microsoft-Windows-Lark-Audit", "id": 4600 + shape,
            "level": 4 - (i % 3), "channel": "Security", "computer": "host%d.contoso.com" % (i % 3),
            "time": 134417664000000000 + i * 10000, "values": values}


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    for i in range(count):
        print(json.dumps(event(i)))


if __name__ == "__main__":
    main()

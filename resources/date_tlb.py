#!/usr/bin/env python3
"""Gives the type library that widl wrote the build's date instead of the clock's.

    date_tlb.py INPUT_TLB OUTPUT_TLB EPOCH

widl ignores SOURCE_DATE_EPOCH and stores the clock's time twice in the
library's custom data: as the text "Created by WIDL version V at DATE", DATE
in the fixed 24-character form of ctime() (local time), and as the same time
in seconds, a VT_UI4 value. This rewrites both as EPOCH (seconds since 1970;
the text in UTC) in place, so the length and every offset of the file stay as
they are. Exactly one text and one value of that time must be present;
anything else is an error.
"""
import re
import struct
import sys
import time

STAMP = re.compile(rb'(Created by WIDL version [0-9.]+ at )'
                   rb'([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})')


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, target, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(source, 'rb').read()
    stamps = list(STAMP.finditer(data))
    if len(stamps) != 1:
        sys.exit(f'{source}: {len(stamps)} widl date texts, expected one')
    start, end = stamps[0].span(2)
    date = time.asctime(time.gmtime(epoch)).encode('ascii')
    assert len(date) == end - start
    data = data[:start] + date + data[end:]

    # The same moment in seconds: VT_UI4 (0x0013), then the value.
    created = int(time.mktime(time.strptime(stamps[0].group(2).decode('ascii'),
                                            '%a %b %d %H:%M:%S %Y')))
    value = struct.pack('<HI', 0x13, created)
    if data.count(value) != 1:
        sys.exit(f'{source}: {data.count(value)} widl time values, expected one')
    data = data.replace(value, struct.pack('<HI', 0x13, epoch))
    with open(target, 'wb') as out:
        out.write(data)


if __name__ == '__main__':
    main()

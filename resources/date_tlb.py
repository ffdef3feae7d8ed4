#!/usr/bin/env python3
"""Gives the type library that widl wrote the build's date instead of the clock's.

    date_tlb.py INPUT_TLB OUTPUT_TLB EPOCH

widl stores "Created by WIDL version V at DATE" in the library's custom data,
DATE in the fixed 24-character form of ctime(), and ignores
SOURCE_DATE_EPOCH. This rewrites DATE as EPOCH (seconds since 1970, UTC) in
the same form, so the length and every offset of the file stay as they
are. Exactly one such text must be present; anything else is an error.
"""
import re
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
    date = time.asctime(time.gmtime(epoch)).encode('ascii')
    start, end = stamps[0].span(2)
    assert len(date) == end - start
    with open(target, 'wb') as out:
        out.write(data[:start] + date + data[end:])


if __name__ == '__main__':
    main()

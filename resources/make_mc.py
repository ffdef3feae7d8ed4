#!/usr/bin/env python3
"""Writes the message-compiler source of the message catalog from catalog.tsv.

    make_mc.py CATALOG_TSV OUTPUT_MC

catalog.tsv holds one message per line: the 32-bit identifier in hexadecimal,
a tab, and the text in UTF-8 with \\r, \\n and \\\\ standing for CR, LF and one
backslash. Lines starting with '#' are comments.

The output is UTF-8 with CR LF line ends, for `windmc -U -C 65001`. windmc
turns every line break of a message body into CR LF and keeps every other
character as it stands (insert sequences, backslashes, leading and trailing
blanks), so a text is written as its CR LF separated lines. Every message
states its Severity= and Facility= itself: windmc does not carry them over
from the message before.

Texts that windmc cannot reproduce exactly are refused with an error instead
of being written approximately: a text must end in CR LF (the last line break
of the body), must not hold a lone CR or LF, and no line may be a single
period (that ends a message body).
"""

import re
import sys

SEVERITIES = ['Success', 'Informational', 'Warning', 'Error']
ESCAPES = {'\\r': '\r', '\\n': '\n', '\\\\': '\\'}


class CatalogError(Exception):
  pass


def unescape(field):
  if re.search(r'\\(?![rn\\])', re.sub(r'\\[rn\\]', '', field)):
    raise CatalogError('unknown escape in %r' % field)
  return re.sub(r'\\[rn\\]', lambda m: ESCAPES[m.group(0)], field)


def read_catalog(path):
  messages = []
  seen = set()
  with open(path, encoding='utf-8', newline='') as f:
    for number, line in enumerate(f.read().split('\n'), 1):
      line = line[:-1] if line.endswith('\r') else line
      if not line or line.startswith('#'):
        continue
      fields = line.split('\t')
      if len(fields) != 2 or not re.fullmatch(r'0x[0-9A-Fa-f]{8}', fields[0]):
        raise CatalogError('line %d: expected "0xXXXXXXXX<TAB>text"' % number)
      ident = int(fields[0], 16)
      if ident in seen:
        raise CatalogError('line %d: identifier 0x%08X twice' % (number, ident))
      seen.add(ident)
      messages.append((ident, unescape(fields[1])))
  return sorted(messages)


def body_lines(ident, text):
  if not text.endswith('\r\n'):
    raise CatalogError('0x%08X: text does not end in CR LF' % ident)
  lines = text[:-2].split('\r\n')
  for line in lines:
    if '\r' in line or '\n' in line:
      raise CatalogError('0x%08X: lone CR or LF' % ident)
    if line == '.':
      raise CatalogError('0x%08X: a line holding only "." would end the message' % ident)
  return lines


def render_mc(messages):
  header = [
      '; Message catalog of the module. Generated from catalog.tsv by make_mc.py.',
      'MessageIdTypedef=DWORD',
      'SeverityNames=(Success=0x0 Informational=0x1 Warning=0x2 Error=0x3)',
      'FacilityNames=(System=0x0)',
      'LanguageNames=(English=0x409:MSG00409)',
      '',
  ]
  lines = list(header)
  for ident, text in messages:
    if ident & 0x3FFF0000:
      raise CatalogError('0x%08X: customer, reserved or facility bits set' % ident)
    lines += [
        'MessageId=0x%04X' % (ident & 0xFFFF),
        'Severity=%s' % SEVERITIES[ident >> 30],
        'Facility=System',
        'SymbolicName=MSG_%s_%d' % (SEVERITIES[ident >> 30].upper(), ident & 0xFFFF),
        'Language=English',
    ]
    lines += body_lines(ident, text)
    lines += ['.', '']
  return '\r\n'.join(lines).encode('utf-8')


def main(argv):
  if len(argv) != 3:
    sys.stderr.write(__doc__)
    return 2
  try:
    source = render_mc(read_catalog(argv[1]))
    with open(argv[2], 'wb') as out:
      out.write(source)
  except CatalogError as e:
    sys.stderr.write('make_mc.py: %s\n' % e)
    return 1
  return 0


if __name__ == '__main__':
  sys.exit(main(sys.argv))

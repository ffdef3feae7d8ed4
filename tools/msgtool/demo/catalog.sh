#!/bin/bash
# msgtool at work on the built product (run.sh):
#   tools/msgtool/demo/catalog.sh MSGTOOL MODULE BASELINE
# a few messages listed, two rendered as an event viewer shows them, a batch
# of events rendered as JSON lines, and the catalog compared with the
# release baseline.
set -euo pipefail
msgtool=$1 module=$2 baseline=$3

echo "== msgtool list $module (first lines)"
"$msgtool" list "$module" | sed -n '1,6p'
echo
echo "== msgtool show $module 0xC0001056 --arg agent.config --arg 0x1F --arg 42 --arg -7 --arg 'bad tag'"
"$msgtool" show "$module" 0xC0001056 --arg agent.config --arg 0x1F --arg 42 --arg -7 --arg 'bad tag'
echo "== msgtool show $module 0x000003F2 --arg 'Morvex' --arg 'Host: build-07' --max-width 30"
"$msgtool" show "$module" 0x000003F2 --arg 'Morvex' --arg 'Host: build-07' --max-width 30
echo
echo "== msgtool render $module  (JSON lines in, JSON lines out)"
printf '%s\n' \
  '{"id": "0x000003E9", "strings": ["Agent event"]}' \
  '{"event_id": 4151, "qualifiers": 32768, "strings": ["Monitor", "Host: build-07"]}' \
  '{"id": 12345}' | "$msgtool" render "$module"
echo
echo "== msgtool diff $baseline $module"
"$msgtool" diff "$baseline" "$module"

#!/bin/bash
# msgtool evtx at work on a log of the agent's events (run.sh):
#   tools/msgtool/demo/evtx.sh MSGTOOL EVTX_WRITE MODULE
# a few of the agent's events written as an event log by the test-log
# writer, then read back with their texts from the module: as an event viewer
# shows them, the errors as JSON lines, and one as the event XML with its
# RenderingInfo.
set -euo pipefail
msgtool=$(realpath "$1") writer=$(realpath "$2") module=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
log=VTRA.evtx
cp "$module" "$dir/Messages.dll"
module=Messages.dll
cd "$dir"
# 2026-12-15T09:30:00Z and one second apart, as FILETIMEs.
printf '%s\n' \
  '{"provider": "VTRA Wren", "id": 1001, "qualifiers": 0, "level": 4, "computer": "BUILD-07", "time": 134418006000000000, "strings": ["Agent started on BUILD-07"]}' \
  '{"provider": "VTRA Heron", "id": 4182, "qualifiers": 49152, "level": 2, "computer": "BUILD-07", "time": 134418006010000000, "strings": ["agent.config", "31", "42", "-7", "bad tag"]}' \
  '{"provider": "Jackdaw", "id": 4000, "qualifiers": 49152, "level": 2, "computer": "BUILD-07", "time": 134418006020000000, "strings": ["Monitor", "w3wp", "NullReferenceException", "1", "2", "3", "4", "Poll", "Main"]}' \
  '{"provider": "Service Control Manager", "id": 7036, "qualifiers": 16384, "level": 4, "channel": "System", "computer": "BUILD-07", "time": 134418006030000000, "strings": ["VTRA Agent", "running"]}' \
  | "$writer" "$log"
echo "== msgtool evtx VTRA.evtx --module $module  (four records written by the test-log writer)"
"$msgtool" evtx "$log" --module "$module"
echo "== msgtool evtx VTRA.evtx --module $module --only-level error --format json"
"$msgtool" evtx "$log" --module "$module" --only-level error --format json
echo
echo "== msgtool evtx VTRA.evtx --module $module --only-id 1001 --format xml"
"$msgtool" evtx "$log" --module "$module" --only-id 1001 --format xml

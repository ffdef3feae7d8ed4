#!/bin/bash
# msgtool's benchmark, in one run: `msgtool render` over COUNT events (JSON
# lines in, JSON lines out; default one million) on one core, the formatting
# step alone over the same events, and FormatMessageW formatting them in a
# loop under wine64. The 64-bit module is used on all three sides.
#
#   bench/msgtool_bench.sh [COUNT]
#
# Builds the tool preset (msgtool as users run it), host-bench and win64;
# the events and outputs go to build/msgtool-bench. Figures: docs/benchmarks.md.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
for preset in tool host-bench win64; do cmake --preset "$preset" >/dev/null; done
cmake --build --preset tool >/dev/null
cmake --build --preset host-bench --target msgtool_format_bench >/dev/null
cmake --build --preset win64 --target Messages format_message_bench >/dev/null

msgtool=build/tool/tools/msgtool/msgtool
module=build/win64/Messages.dll
dir=build/msgtool-bench
mkdir -p "$dir"
python3 bench/msgtool_events.py "$msgtool" "$module" "$count" "$dir/events.jsonl" "$dir/events.txt"
echo "events: $count ($(du -h "$dir/events.jsonl" | cut -f1) of JSON lines)"

# render, end to end, pinned to one core; best of three by wall time, with
# the processor time (user + system) of that run.
best= cpu=
TIMEFORMAT='%R %U %S'
for run in 1 2 3; do
  read -r wall user system < <({ time taskset -c 0 "$msgtool" render "$module" \
      --input "$dir/events.jsonl" --output "$dir/rendered.jsonl"; } 2>&1)
  if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
    best=$wall cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
  fi
done
rendered=$(grep -c '"text"' "$dir/rendered.jsonl")
awk -v n="$count" -v wall="$best" -v cpu="$cpu" -v ok="$rendered" 'BEGIN {
  printf "msgtool-render events=%d seconds=%.3f events_per_second=%.0f cpu_seconds=%.3f events_per_cpu_second=%.0f rendered=%d\n",
         n, wall, n / wall, cpu, n / cpu, ok }'

# The formatting step alone, and FormatMessageW's loop, on the same events.
taskset -c 0 build/host-bench/bench/msgtool_format_bench "$dir/events.txt" "$module" 3
export WINEPREFIX=$PWD/build/win64/wineprefix MESSAGES_WINE=wine64
scripts/wine-run.sh build/win64/bench/format_message_bench.exe \
  "Z:$(pwd -P | tr / '\\')\\$(echo "$dir/events.txt" | tr / '\\')" \
  "Z:$(pwd -P | tr / '\\')\\$(echo "$module" | tr / '\\')" 3
scripts/wine-stop.sh >/dev/null 2>&1 || true

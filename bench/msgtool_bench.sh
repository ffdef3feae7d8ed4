#!/bin/bash
# msgtool's benchmark, in one run: `msgtool render` over COUNT events (JSON
# lines in, JSON lines out; default one million) on one core, the formatting
# step alone over the same events, and the platform's bare FormatMessageW
# loop over the same events under wine64 on the same core; then the ratio of
# render's rate to the platform loop's. The 64-bit module is used on all
# three sides.
#
#   bench/msgtool_bench.sh [COUNT [RUNS]]
#
# RUNS (default 5) is the number of rounds of render and the platform loop
# and of passes of the formatting step; each row gives its best.
# MSGTOOL_BENCH_CPU picks the one core (default 0). Builds the tool preset (msgtool as users run it),
# host-bench and win64; the events and outputs go to build/msgtool-bench.
# Figures: docs/benchmarks.md.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
runs=${2:-5}
cpu=${MSGTOOL_BENCH_CPU:-0}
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

# render end to end and FormatMessageW's bare loop take turns on one core,
# RUNS rounds of one render run and one platform run (its module loaded and
# its calls prepared, then one timed pass), so that both meet the same load;
# each row is its best round by wall time (render's with the processor time,
# user + system, of that run).
export WINEPREFIX=$PWD/build/win64/wineprefix MESSAGES_WINE=wine64
windows_path() { echo "Z:$(pwd -P | tr / '\\')\\$(echo "$1" | tr / '\\')"; }
best= used= platform= platform_best=
TIMEFORMAT='%R %U %S'
for ((run = 0; run < runs; ++run)); do
  read -r wall user system < <({ time taskset -c "$cpu" "$msgtool" render "$module" \
      --input "$dir/events.jsonl" --output "$dir/rendered.jsonl"; } 2>&1)
  if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
    best=$wall used=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
  fi
  line=$(taskset -c "$cpu" scripts/wine-run.sh build/win64/bench/format_message_bench.exe \
    "$(windows_path "$dir/events.txt")" "$(windows_path "$module")" 1 | tr -d '\r')
  seconds=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  if [ -z "$platform_best" ] || awk -v a="$seconds" -v b="$platform_best" 'BEGIN { exit !(a < b) }'; then
    platform_best=$seconds platform=${line/passes=1/rounds=$runs}
  fi
done
scripts/wine-stop.sh >/dev/null 2>&1 || true
rendered=$(grep -c '"text"' "$dir/rendered.jsonl")
render=$(awk -v n="$count" -v wall="$best" -v cpu="$used" -v ok="$rendered" -v runs="$runs" 'BEGIN {
  printf "msgtool-render events=%d runs=%d seconds=%.3f events_per_second=%.0f cpu_seconds=%.3f events_per_cpu_second=%.0f rendered=%d\n",
         n, runs, wall, n / wall, cpu, n / cpu, ok }')
echo "$render"
echo "$platform"

# The formatting step alone on the same events and core: passes in one process.
taskset -c "$cpu" build/host-bench/bench/msgtool_format_bench "$dir/events.txt" "$module" "$runs"

rate() { sed -n 's/.* events_per_second=\([0-9]*\).*/\1/p' <<<"$1"; }
awk -v r="$(rate "$render")" -v p="$(rate "$platform")" 'BEGIN {
  printf "render/formatmessagew ratio=%.2f (%s)\n", r / p, (r >= p ? "render at or above the platform loop" : "render below the platform loop") }'

#!/bin/bash
# msgtool's benchmark, in one run: `msgtool render` over COUNT events (JSON
# lines in a file, JSON lines out to a file that each run replaces; default
# one million events) on one core, the formatting step alone over the same
# events, and the platform's bare FormatMessageW loop over the same events
# under wine64 on the same core; then the ratio of render's rate to the
# platform loop's. The 64-bit module is used on all three sides.
#
# Two measures side by side, each with its own events (bench/msgtool_events.py):
#   drawn  messages drawn at random, each with the strings it takes; render
#          with its default language, FormatMessageW with language 0
#   nine   every catalog message in turn, each with nine strings; render with
#          --lang 1033, FormatMessageW with language 1033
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
export WINEPREFIX=$PWD/build/win64/wineprefix MESSAGES_WINE=wine64
windows_path() { echo "Z:$(pwd -P | tr / '\\')\\$(echo "$1" | tr / '\\')"; }
rate() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$2"; }
TIMEFORMAT='%R %U %S'

# One measure: MIX, render's language option ("" for its default) and
# FormatMessageW's language.
measure() {
  local mix=$1 lang_option=$2 language=$3
  local events=$dir/events-$mix.jsonl requests=$dir/events-$mix.txt output=$dir/rendered-$mix.jsonl
  python3 bench/msgtool_events.py "$msgtool" "$module" "$count" "$events" "$requests" "$mix"
  echo "== $mix: $count events ($(du -h "$events" | cut -f1) of JSON lines), render ${lang_option:-with its default language}, FormatMessageW language $language"

  # render end to end and FormatMessageW's bare loop take turns on one core,
  # RUNS rounds of one render run and one platform run (its module loaded
  # and its calls prepared, then one timed pass), so that both meet the same
  # load. Render's output file exists from the second round on: each run
  # writes a temporary file and renames it over the previous output. Each
  # row gives its best round by wall time and render its best by processor
  # time (user + system) as well.
  local best= best_cpu= platform= platform_best= wall user system used line seconds
  for ((run = 0; run < runs; ++run)); do
    # shellcheck disable=SC2086  # the option and its value are two words
    read -r wall user system < <({ time taskset -c "$cpu" "$msgtool" render "$module" $lang_option \
        --input "$events" --output "$output"; } 2>&1)
    used=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
    if [ -z "$best_cpu" ] || awk -v a="$used" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then best_cpu=$used; fi
    line=$(taskset -c "$cpu" scripts/wine-run.sh build/win64/bench/format_message_bench.exe \
      "$(windows_path "$requests")" "$(windows_path "$module")" 1 "$language" | tr -d '\r')
    seconds=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    if [ -z "$platform_best" ] || awk -v a="$seconds" -v b="$platform_best" 'BEGIN { exit !(a < b) }'; then
      platform_best=$seconds platform=${line/passes=1/rounds=$runs}
    fi
  done
  local rendered render
  rendered=$(grep -c '"text"' "$output")
  render=$(awk -v n="$count" -v wall="$best" -v cpu="$best_cpu" -v ok="$rendered" -v runs="$runs" 'BEGIN {
    printf "msgtool-render events=%d runs=%d seconds=%.3f events_per_second=%.0f cpu_seconds=%.3f events_per_cpu_second=%.0f rendered=%d\n",
           n, runs, wall, n / wall, cpu, n / cpu, ok }')
  echo "$render"
  echo "$platform"

  # The formatting step alone on the same events and core: passes in one process.
  taskset -c "$cpu" build/host-bench/bench/msgtool_format_bench "$requests" "$module" "$runs"

  awk -v mix="$mix" -v r="$(rate events_per_second "$render")" -v c="$(rate events_per_cpu_second "$render")" \
      -v p="$(rate events_per_second "$platform")" 'BEGIN {
    printf "%s: render/formatmessagew ratio=%.2f by wall time, %.2f by processor time (%s)\n", mix, r / p, c / p,
           (r >= p && c >= p ? "render at or above the platform loop" : "render below the platform loop") }'
}

measure drawn "" 0
measure nine "--lang 1033" 1033
scripts/wine-stop.sh >/dev/null 2>&1 || true

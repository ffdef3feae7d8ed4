#!/bin/bash
# msgtool evtx beside the fastest public EVTX parser's program (evtx_dump)
# and Debian's evtxexport (libevtx), in one run:
#   bench/evtx_bench.sh [--peer PATH] [ROUNDS]
# The logs:
# - agent: a large log of the agent's events made by the test-log writer
#   (every catalog message with three argument sets, written ROUNDS times
#   over; default 300, about 60 MB);
# - manifest: a log of the writer with events shaped as manifest-based
#   providers write them (bench/evtx_manifest_events.py: many named data
#   items of every common type, string and integer arrays, NULL and empty
#   optional values, long multi-line strings; MANIFEST_EVENTS of them,
#   default 20000, about 15 MB);
# - samples: the public sample logs (../shared/evtx next to the repository
#   when present, and tests/data/evtx) that evtxexport reads, each read
#   SAMPLE_ROUNDS times (default 10): msgtool takes them all in one process,
#   and then one file per process as evtx_dump and evtxexport take them
#   (they take one).
# Each log is read by `msgtool evtx` as JSON lines (beside `evtx_dump -t 1
# -o jsonl`), as XML (beside `evtx_dump -t 1 -o xml`), both without message
# files as evtx_dump reads it, and as text with the module's messages
# (beside evtxexport, whose output is text), all on one core (`taskset -c 0`),
# output to /dev/null; the figure is the CPU time (user + system), the best
# of three, and the rate the log's bytes over it. The agent log is read
# once more with all cores: `msgtool --jobs 8` beside `evtx_dump -t 8`
# (wall time and CPU time, the best wall time of three).
# evtx_dump's path: --peer PATH, else $EVTX_DUMP, else ../shared/peers/evtx_dump
# next to the repository; without it its columns say "-" and a note says why.
# Then the peak resident size (/usr/bin/time -f %M) of msgtool evtx on a 10 MB
# and a 1 GB log of the writer (EVTX_BENCH_MEMORY=0 leaves it out: the 1 GB
# log takes a minute to write and a GB of disk in build/evtx-bench).
# Builds the tool preset (msgtool, the writer) and needs a built module
# (build/win32/Messages.dll, else build/win64/Messages.dll).
set -euo pipefail
cd "$(dirname "$0")/.."
peer=${EVTX_DUMP:-../shared/peers/evtx_dump}
if [ "${1:-}" = --peer ]; then
  peer=$2
  shift 2
fi
rounds=${1:-300}
sample_rounds=${SAMPLE_ROUNDS:-10}
manifest_events=${MANIFEST_EVENTS:-20000}
cmake --preset tool >/dev/null
cmake --build --preset tool >/dev/null
msgtool=build/tool/tools/msgtool/msgtool
writer=build/tool/tools/msgtool/evtx/evtx_write
module=build/win32/Messages.dll
[ -f "$module" ] || module=build/win64/Messages.dll
[ -f "$module" ] || { echo "evtx_bench: build a module first (cmake --build --preset win32)" >&2; exit 2; }
command -v evtxexport >/dev/null || { echo "evtx_bench: evtxexport missing (apt-get install libevtx-utils)" >&2; exit 2; }
peer_note=""
if [ ! -x "$peer" ]; then
  peer_note="evtx_dump not found at $peer (--peer PATH or EVTX_DUMP=PATH): its columns show -"
  peer=""
fi
work=build/evtx-bench
mkdir -p "$work"

python3 tests/msgtool/evtx/agent_events.py --msgtool "$msgtool" --module "$module" >"$work/agent.jsonl"
"$writer" "$work/large.evtx" --repeat "$rounds" <"$work/agent.jsonl"
python3 bench/evtx_manifest_events.py "$manifest_events" | "$writer" "$work/manifest.evtx"

# The best of three runs of a command by `field` of /usr/bin/time: cpu (user
# + system seconds) or wall (elapsed seconds, printed with the CPU time of
# that run as "wall cpu").
best() {
  local field=$1 best="" t
  shift
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f '%e %U %S' "$@" >/dev/null 2>&1 || true
    t=$(tail -1 "$work/time" | awk -v f="$field" '{ if (f == "cpu") print $2 + $3; else print $1, $2 + $3 }')
    if [ -z "$best" ] || awk "BEGIN{exit !(${t%% *} < ${best%% *})}"; then best=$t; fi
  done
  echo "$best"
}
one() { best cpu taskset -c 0 "$@"; }
rate() { awk "BEGIN{printf \"%.1f\", $1 / 1e6 / ($2 > 0 ? $2 : 0.001)}"; }
ratio() { [ "$2" = - ] && echo - || awk "BEGIN{printf \"%.2f\", $2 / ($1 > 0 ? $1 : 0.001)}"; }
cell() { [ "$2" = - ] && echo - || echo "$2 s, $(rate "$1" "$2") MB/s"; }
row() {  # logs form bytes msgtool-seconds peer-seconds evtxexport-seconds
  printf '| %s | %s | %.1f MB | %s | %s | %s | %s | %s |\n' "$1" "$2" \
    "$(awk "BEGIN{print $3 / 1e6}")" "$(cell "$3" "$4")" "$(cell "$3" "$5")" "$(cell "$3" "$6")" \
    "$(ratio "$4" "$5")" "$(ratio "$4" "$6")"
}
# msgtool evtx over the files given after the form: in one process, or
# (with per_file=1) one process per file as the other readers run. The text
# form renders each record's message from the module (as evtxexport's rows
# always measured it); JSON and XML are the reader's own output, as
# evtx_dump's is (no message files).
ours() {
  local form=$1
  shift
  local options=(--format "$form")
  [ "$form" != text ] || options+=(--module "$module")
  if [ "${per_file:-0}" = 1 ]; then
    one bash -c 'm=$1; shift; n=$1; shift; o=("${@:1:n}"); shift "$n"; for f; do "$m" evtx "$f" "${o[@]}"; done' \
      - "$msgtool" "${#options[@]}" "${options[@]}" "$@"
  else
    one "$msgtool" evtx "$@" "${options[@]}"
  fi
}
# Rows of one log (its files given as the arguments): the three forms.
rows() {
  local name=$1 bytes=$2 x
  shift 2
  local files=("$@")
  local peer_json=- peer_xml=-
  if [ -n "$peer" ]; then
    peer_json=$(one sh -c 'p=$1; shift; for f; do "$p" -t 1 -o jsonl "$f"; done' - "$peer" "${files[@]}")
    peer_xml=$(one sh -c 'p=$1; shift; for f; do "$p" -t 1 -o xml "$f"; done' - "$peer" "${files[@]}")
  fi
  x=$(one sh -c 'for f; do evtxexport "$f"; done' - "${files[@]}")
  row "$name" "JSON lines" "$bytes" "$(ours json "${files[@]}")" "$peer_json" -
  row "$name" XML "$bytes" "$(ours xml "${files[@]}")" "$peer_xml" -
  row "$name" text "$bytes" "$(ours text "${files[@]}")" - "$x"
}

echo "evtx_bench: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); module $module; one core (taskset -c 0)"
[ -z "$peer_note" ] || echo "evtx_bench: $peer_note"
echo
echo "CPU time on one core, best of three; ratios: the peer's time over msgtool's (above 1: msgtool is faster)."
echo
echo "| Logs | Form | Size | msgtool evtx | evtx_dump -t 1 | evtxexport | evtx_dump / msgtool | evtxexport / msgtool |"
echo "|---|---|---|---|---|---|---|---|"
rows "agent's events ($rounds rounds)" "$(stat -c %s "$work/large.evtx")" "$work/large.evtx"
rows "manifest-style events ($manifest_events)" "$(stat -c %s "$work/manifest.evtx")" "$work/manifest.evtx"

# The distinct sample logs (the two folders share files) that evtxexport reads.
samples=()
seen=" "
for f in ../shared/evtx/*.evtx tests/data/evtx/*.evtx; do
  [ -f "$f" ] || continue
  sum=$(sha256sum <"$f" | cut -c1-64)
  case $seen in *" $sum "*) continue ;; esac
  seen="$seen$sum "
  evtxexport "$f" >/dev/null 2>&1 && samples+=("$f")
done
if [ ${#samples[@]} -gt 0 ]; then
  all=()
  for _ in $(seq "$sample_rounds"); do all+=("${samples[@]}"); done
  bytes=$(( $(cat "${samples[@]}" | wc -c) * sample_rounds ))
  rows "${#samples[@]} samples x $sample_rounds, msgtool in one process" "$bytes" "${all[@]}"
  per_file=1 rows "the same, msgtool once per file" "$bytes" "${all[@]}"
fi

jobs=8
echo
echo "The agent log with $jobs threads: wall time (the best of three) and that run's CPU time."
echo
echo "| Form | msgtool evtx --jobs $jobs | evtx_dump -t $jobs | evtx_dump / msgtool (wall) |"
echo "|---|---|---|---|"
for form in json xml; do
  mine=$(best wall "$msgtool" evtx "$work/large.evtx" --format "$form" --jobs "$jobs")
  theirs="- -"
  if [ -n "$peer" ]; then
    pf=$form
    [ "$form" = json ] && pf=jsonl
    theirs=$(best wall "$peer" -t "$jobs" -o "$pf" "$work/large.evtx")
  fi
  printf '| %s | %s s (CPU %s s) | %s s (CPU %s s) | %s |\n' "$form" ${mine} ${theirs} \
    "$(ratio "${mine%% *}" "${theirs%% *}")"
done

if [ "${EVTX_BENCH_MEMORY:-1}" != 0 ]; then
  echo
  echo "| Log | Size | Peak resident size of msgtool evtx --module |"
  echo "|---|---|---|"
  # Rounds of the agent's events for about 10 MB and 1 GB.
  per_round=$(( $(stat -c %s "$work/large.evtx") / rounds ))
  for target in 10000000 1000000000; do
    n=$(( target / per_round + 1 ))
    "$writer" "$work/memory.evtx" --repeat "$n" <"$work/agent.jsonl"
    /usr/bin/time -o "$work/time" -f %M "$msgtool" evtx "$work/memory.evtx" --module "$module" \
      >/dev/null 2>&1 || true
    kb=$(tail -1 "$work/time")
    printf '| %d rounds | %.0f MB | %s KB |\n' "$n" \
      "$(awk "BEGIN{print $(stat -c %s "$work/memory.evtx") / 1e6}")" "$kb"
  done
  rm -f "$work/memory.evtx"
fi

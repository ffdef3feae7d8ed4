#!/bin/bash
# msgtool evtx beside Debian's evtxexport (libevtx), on one core, in one run:
#   bench/evtx_bench.sh [ROUNDS]
# - a large log of the agent's events made by the test-log writer (every
#   catalog message with three argument sets, written ROUNDS times over;
#   default 300, about 60 MB), read and rendered by `msgtool evtx --module`
#   (text, and JSON lines) and exported by `evtxexport`;
# - the sample logs of tests/data/evtx that evtxexport reads, each read
#   SAMPLE_ROUNDS times: msgtool takes them all in one run, evtxexport one
#   file per run (it takes one);
# each timed with `taskset -c 0`, output to /dev/null, the best of three; the
# rate is the log's bytes over that time;
# - peak resident size (/usr/bin/time -f %M) of msgtool evtx on a 10 MB and a
#   1 GB log of the writer (EVTX_BENCH_MEMORY=0 leaves it out: the 1 GB log
#   takes a minute to write and a GB of disk in build/evtx-bench).
# Builds the tool preset (msgtool, the writer) and needs a built module
# (build/win32/Messages.dll, else build/win64/Messages.dll).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-300}
sample_rounds=${SAMPLE_ROUNDS:-10}
cmake --preset tool >/dev/null
cmake --build --preset tool >/dev/null
msgtool=build/tool/tools/msgtool/msgtool
writer=build/tool/tools/msgtool/evtx/evtx_write
module=build/win32/Messages.dll
[ -f "$module" ] || module=build/win64/Messages.dll
[ -f "$module" ] || { echo "evtx_bench: build a module first (cmake --build --preset win32)" >&2; exit 2; }
command -v evtxexport >/dev/null || { echo "evtx_bench: evtxexport missing (apt-get install libevtx-utils)" >&2; exit 2; }
work=build/evtx-bench
mkdir -p "$work"

python3 tests/msgtool/evtx/agent_events.py --msgtool "$msgtool" --module "$module" >"$work/agent.jsonl"
"$writer" "$work/large.evtx" --repeat "$rounds" <"$work/agent.jsonl"

# The best wall time of three runs of a command, in seconds.
best() {
  local best="" t
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f %e "$@" >/dev/null 2>&1 || true
    t=$(tail -1 "$work/time")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}
rate() { awk "BEGIN{printf \"%.1f\", $1 / 1e6 / ($2 > 0 ? $2 : 0.001)}"; }
row() {  # name bytes msgtool-seconds evtxexport-seconds
  local ours theirs
  ours=$(rate "$2" "$3") theirs=$(rate "$2" "$4")
  printf '| %s | %.1f MB | %s s, %s MB/s | %s s, %s MB/s | %sx |\n' "$1" \
    "$(awk "BEGIN{print $2 / 1e6}")" "$3" "$ours" "$4" "$theirs" \
    "$(awk "BEGIN{printf \"%.0f\", $ours / $theirs}")"
}

echo "evtx_bench: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); module $module; one core (taskset -c 0)"
echo
echo "| Logs | Size | msgtool evtx | evtxexport | Ratio |"
echo "|---|---|---|---|---|"
size=$(stat -c %s "$work/large.evtx")
theirs=$(best taskset -c 0 evtxexport "$work/large.evtx")
ours=$(best taskset -c 0 "$msgtool" evtx "$work/large.evtx" --module "$module")
row "agent's events ($rounds rounds), text" "$size" "$ours" "$theirs"
ours=$(best taskset -c 0 "$msgtool" evtx "$work/large.evtx" --module "$module" --format json)
row "the same, JSON lines" "$size" "$ours" "$theirs"

samples=()
for f in tests/data/evtx/*.evtx; do
  evtxexport "$f" >/dev/null 2>&1 && samples+=("$f")
done
if [ ${#samples[@]} -gt 0 ]; then
  all=()
  for _ in $(seq "$sample_rounds"); do all+=("${samples[@]}"); done
  size=$(( $(cat "${samples[@]}" | wc -c) * sample_rounds ))
  ours=$(best taskset -c 0 "$msgtool" evtx "${all[@]}")
  theirs=$(best taskset -c 0 sh -c 'for f; do evtxexport "$f" >/dev/null 2>&1; done' - "${all[@]}")
  row "${#samples[@]} samples x $sample_rounds" "$size" "$ours" "$theirs"
fi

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

#!/bin/bash
# How `msgtool evtx --jobs N` scales, in one run:
#   bench/evtx_jobs_bench.sh [COPIES] [ROUNDS]
# - many logs: the sample logs of tests/data/evtx copied COPIES times
#   (default 40, about 130 MB in 280 logs), read in one run;
# - one large log of the agent's events made by the test-log writer (every
#   catalog message with three argument sets, written ROUNDS times over;
#   default 300, about 60 MB), rendered with --module;
# each with --jobs 1, 2, 4 and 8, output in JSON lines and in XML to
# /dev/null: the best wall time of three runs, the CPU time (user + sys)
# and the peak resident size of that run, and whether the output is the
# same as with one job. EVTX_JOBS_BASELINE=PATH measures another build of
# msgtool beside it (an earlier commit's), its rows marked "before".
# Builds the tool preset (msgtool, the writer) and
# needs a built module (EVTX_JOBS_MODULE, else build/win32/Messages.dll,
# else build/win64/Messages.dll).
set -euo pipefail
cd "$(dirname "$0")/.."
copies=${1:-40}
rounds=${2:-300}
cmake --preset tool >/dev/null
cmake --build --preset tool >/dev/null
msgtool=$PWD/build/tool/tools/msgtool/msgtool
writer=build/tool/tools/msgtool/evtx/evtx_write
module=${EVTX_JOBS_MODULE:-$PWD/build/win32/Messages.dll}
[ -f "$module" ] || module=$PWD/build/win64/Messages.dll
[ -f "$module" ] || { echo "evtx_jobs_bench: build a module first (cmake --build --preset win32)" >&2; exit 2; }
work=build/evtx-jobs-bench
rm -rf "$work/many"
mkdir -p "$work/many"
for i in $(seq "$copies"); do
  for f in tests/data/evtx/*.evtx; do cp "$f" "$work/many/$i-$(basename "$f")"; done
done
python3 tests/msgtool/evtx/agent_events.py --msgtool "$msgtool" --module "$module" >"$work/agent.jsonl"
"$writer" "$work/large.evtx" --repeat "$rounds" <"$work/agent.jsonl"

# One line of the table: the best wall time of three runs of msgtool evtx
# with the arguments given, that run's CPU time and peak size.
measure() {  # tool label jobs args...
  local tool=$1 label=$2 jobs=$3 best="" line="" wall sum
  shift 3
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$tool" evtx "$@" --jobs "$jobs" \
      >"$work/out.$jobs" 2>/dev/null || true
    wall=$(tail -1 "$work/time" | cut -d' ' -f1)
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then
      best=$wall line=$(tail -1 "$work/time")
    fi
  done
  sum=$(md5sum <"$work/out.$jobs")
  [ "$jobs" = 1 ] && [ "$tool" = "$msgtool" ] && echo "$sum" >"$work/sum.1"
  set -- $line
  printf '| %s | %s | %s s | %.2f s | %.1f | %.1f MB | %s |\n' "$label" "$jobs" "$1" \
    "$(awk "BEGIN{print $2 + $3}")" "$(awk "BEGIN{print ($2 + $3) / ($1 > 0 ? $1 : 0.01)}")" \
    "$(awk "BEGIN{print $4 / 1024}")" "$([ "$sum" = "$(cat "$work/sum.1")" ] && echo yes || echo NO)"
}

echo "evtx_jobs_bench: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); module $module"
echo
echo "| Logs | --jobs | Wall | CPU (user+sys) | CPUs busy | Peak size | Output as with one job |"
echo "|---|---|---|---|---|---|---|"
tools=("$msgtool")
[ -n "${EVTX_JOBS_BASELINE:-}" ] && tools+=("$(realpath "$EVTX_JOBS_BASELINE")")
# Each table row: this build's, then the baseline's for the same case.
rows() {  # label args...
  local label=$1 form jobs tool
  shift
  for form in json xml; do
    for jobs in 1 2 4 8; do
      for tool in "${tools[@]}"; do
        measure "$tool" "$label, $form$([ "$tool" = "$msgtool" ] || echo ', before')" "$jobs" \
          "$@" --format "$form"
      done
    done
  done
}
many=("$work"/many/*.evtx)
rows "${#many[@]} logs, $(($(cat "${many[@]}" | wc -c) / 1000000)) MB" "${many[@]}"
rows "one log, $(($(stat -c %s "$work/large.evtx") / 1000000)) MB" "$work/large.evtx" \
  --module "$module"

# What the machine gives at the time, for reading the table on a shared
# machine: 8 processes of one job each on the large log at once, against
# one alone (the work of 8 logs over 8 times the wall time of one, in CPUs).
/usr/bin/time -o "$work/time" -f %e "$msgtool" evtx "$work/large.evtx" --module "$module" \
  --format json >/dev/null 2>&1
one=$(tail -1 "$work/time")
start=$(date +%s.%N)
for _ in 1 2 3 4 5 6 7 8; do
  "$msgtool" evtx "$work/large.evtx" --module "$module" --format json >/dev/null 2>&1 &
done
wait
eight=$(awk "BEGIN{print $(date +%s.%N) - $start}")
echo
printf 'Eight processes of --jobs 1 at once: %.2f s, one alone %.2f s: the machine gave %.1f CPUs.\n' \
  "$eight" "$one" "$(awk "BEGIN{print 8 * $one / $eight}")"

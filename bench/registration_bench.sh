#!/bin/bash
# Speed of registration under wine64: DllRegisterServer and DllUnregisterServer
# of the 64-bit Messages.dll, measured in one run against the platform's own
# importer doing the same work in the same prefix:
#   whole processes  regsvr32 /s         against  reg import of a .reg file that
#                                                 holds exactly the same keys and
#                                                 values (written from the
#                                                 registry after a registration)
#                    regsvr32 /u /s      against  reg delete of the same keys
#                                                 (one process per key, as reg
#                                                 takes one key), and reg import
#                                                 of a removal file (one process)
#                    baselines: regsvr32 of a module that registers nothing
#                    (regsvr32's own cost, which the module's share is
#                    measured against) and reg query of a missing key (reg's
#                    own cost)
#   in process       the two entry points called directly, against the same
#                    writes and deletions through the registry API
# Medians (and minimums) over the repetitions; results in docs/benchmarks.md.
#
#   bench/registration_bench.sh [REPETITIONS]      (default 15)
#   BENCH_BUILD_DIR  win64 build tree (default build/win64, configured and built here)
#   BENCH_PREFIX     wine prefix (default build/bench-prefix)
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-15}
build_dir=${BENCH_BUILD_DIR:-build/win64}
if [ "$build_dir" = build/win64 ]; then
  cmake --preset win64 >/dev/null
fi
cmake --build "$build_dir" --target Messages registration_bench EmptyServer >/dev/null

export WINEPREFIX="${BENCH_PREFIX:-$PWD/build/bench-prefix}"
. scripts/wine-env.sh
bench="$build_dir/bench/registration_bench.exe"
module='C:\Program Files\VTRA Agent\Messages.dll'
work="$WINEPREFIX/drive_c/registration-bench"

# Runs a wine program without its output; a failure names the program.
run() {
  local status=0
  "${WINE[@]}" "$@" </dev/null >/dev/null 2>&1 || status=$?
  if [ "$status" -ne 0 ] && [ -z "${may_fail:-}" ]; then
    echo "registration_bench: '$*' failed with exit code $status" >&2
  fi
  return "$status"
}
export WINEPREFIX MESSAGES_WINE

# The project's one wine start-up: server and prefix up, taken down on exit.
stop_wine() { scripts/wine-stop.sh >/dev/null; }
trap stop_wine EXIT
scripts/wine-start.sh >/dev/null
mkdir -p "$WINEPREFIX/drive_c/Program Files/VTRA Agent" "$work"
cp "$build_dir/Messages.dll" "$WINEPREFIX/drive_c/Program Files/VTRA Agent/Messages.dll"
cp "$build_dir/bench/EmptyServer.dll" "$work/EmptyServer.dll"
empty_server='C:\registration-bench\EmptyServer.dll'

# The importer's files, from what a registration wrote.
may_fail=1 run regsvr32 /u /s "$module" || true
run regsvr32 /s "$module"
run "$bench" export 'C:\registration-bench\add.reg' 'C:\registration-bench\remove.reg' \
  'C:\registration-bench\delete.txt'
run regsvr32 /u /s "$module"
mapfile -t keys < "$work/delete.txt"

# The importer writes exactly what registration writes, and its removal file
# removes exactly what unregistration removes.
run reg import 'C:\registration-bench\add.reg'
run "$bench" export 'C:\registration-bench\check.reg' 'C:\registration-bench\check-remove.reg' \
  'C:\registration-bench\check-delete.txt'
if ! cmp -s "$work/add.reg" "$work/check.reg"; then
  echo "reg import did not write the same keys and values as DllRegisterServer" >&2
  exit 1
fi
run reg import 'C:\registration-bench\remove.reg'
if may_fail=1 run "$bench" export 'C:\registration-bench\check.reg' 'C:\registration-bench\check-remove.reg' \
  'C:\registration-bench\check-delete.txt'; then
  echo "the removal file left keys of the registration behind" >&2
  exit 1
fi

now() { date +%s%N; }
declare -A samples
sample() {  # name start
  local end
  end=$(now)
  samples[$1]+="$(( (end - $2) / 1000 )) "
}

for ((i = 0; i < repetitions; i++)); do
  t=$(now); run regsvr32 /s "$module"; sample regsvr32 "$t"
  t=$(now); run regsvr32 /u /s "$module"; sample regsvr32u "$t"
  t=$(now); run reg import 'C:\registration-bench\add.reg'; sample import "$t"
  t=$(now); for key in "${keys[@]}"; do run reg delete "$key" /f; done; sample delete "$t"
  run reg import 'C:\registration-bench\add.reg'
  t=$(now); run reg import 'C:\registration-bench\remove.reg'; sample importremove "$t"
  t=$(now); run regsvr32 /s "$empty_server"; sample emptyserver "$t"
  t=$(now); may_fail=1 run reg query 'HKCU\Software\VTRA Registration Bench' || true; sample regquery "$t"
done

# Median and minimum of microsecond samples, printed in milliseconds.
stats() {
  tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -n |
    awk '{ v[NR] = $1 } END { printf "%8.1f (%.1f)", v[int((NR + 1) / 2)] / 1000, v[1] / 1000 }'
}

median() {
  tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# Median and minimum of microsecond samples, in milliseconds.
stats() {
  tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -n |
    awk '{ v[NR] = $1 } END { printf "%8.1f (%.1f)", v[int((NR + 1) / 2)] / 1000, v[1] / 1000 }'
}
difference() {
  awk -v a="$(median "$1")" -v b="$(median "$2")" 'BEGIN { printf "%8.1f", (a - b) / 1000 }'
}
row() { printf '  %-52s %s\n' "$1" "$2"; }

echo "Registration under wine64, $repetitions repetitions, median (minimum) in milliseconds"
echo "whole wine processes:"
row "regsvr32 /s Messages.dll (DllRegisterServer)" "$(stats regsvr32)"
row "reg import of the same keys and values" "$(stats import)"
row "regsvr32 /u /s Messages.dll (DllUnregisterServer)" "$(stats regsvr32u)"
row "reg delete of the same ${#keys[@]} keys (one process each)" "$(stats delete)"
row "reg import of the removal file" "$(stats importremove)"
echo "baselines:"
row "regsvr32 /s of a module that registers nothing" "$(stats emptyserver)"
row "reg query of a missing key" "$(stats regquery)"
echo "the module's share (median minus regsvr32's own median):"
row "registration" "$(difference regsvr32 emptyserver)"
row "removal" "$(difference regsvr32u emptyserver)"
"${WINE[@]}" "$bench" inprocess "$module" $((repetitions * 20)) 2>/dev/null

#!/bin/sh
# Checks that programs that ship or run beside the module (msgtool, the demo,
# the benchmarks under wine) link no test code: none of their symbols belongs
# to the fault layer (platform::faults) or to the test controls
# (platform::testing). Prints the symbols found and fails when there are any.
#
#   scripts/check-no-test-code.sh NM PROGRAM...
nm_tool=$1
shift
status=0
for program in "$@"; do
  found=$("$nm_tool" -C "$program" | grep -E 'platform::(testing|faults)::' | head -20)
  if [ -n "$found" ]; then
    echo "$program links test code:" >&2
    echo "$found" >&2
    status=1
  else
    echo "$program: no test code"
  fi
done
exit $status

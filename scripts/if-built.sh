#!/bin/sh
# Runs a host test that reads files the cross builds make (the modules, their
# type libraries, the empty test server). When one of them is missing, the
# test is reported as not run (exit 77, its SKIP_RETURN_CODE), or with
# --optional the step simply succeeds; with MESSAGES_REQUIRE_PRODUCT_DLLS set,
# as ./test.sh sets it after building them, a missing file is a failure.
#
#   scripts/if-built.sh [--optional] FILE... -- COMMAND [ARG...]
missing_status=77
if [ "$1" = "--optional" ]; then
  missing_status=0
  shift
fi
missing=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  [ -f "$1" ] || missing="$missing $1"
  shift
done
shift
if [ -n "$missing" ]; then
  if [ -n "${MESSAGES_REQUIRE_PRODUCT_DLLS:-}" ]; then
    echo "missing cross-built files:$missing" >&2
    exit 1
  fi
  echo "not run: the cross builds have not made$missing"
  exit "$missing_status"
fi
exec "$@"

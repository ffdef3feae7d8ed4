# Sourced by the proofs against the platform (harvest_proof.sh,
# tests/installer/msi_proof.sh): running wine programs of a private prefix,
# registry snapshots and their comparison, and the one named difference from
# wine. The caller sets `work` (its scratch directory), `snapshot` (the
# build's registry_snapshot.exe), `app_id` and `scripts`, and has sourced
# wine-env.sh.

# Known difference from wine, named here and nowhere else: wine's
# RegisterTypeLib writes its loader's flags under TypeLib\{id}\1.0\FLAGS,
# which add LIBFLAG_FHASDISKIMAGE (8) to the library's own flags (none);
# harvest writes the library's own flags, "0", as the platform documents the
# entry. The line of the snapshot that differs, as wine writes it and as
# harvest writes it:
flags_key="[HKEY_CLASSES_ROOT\\TypeLib\\$app_id\\1.0\\FLAGS]"
wine_flags='  "" type 1: 38 00 00 00'
harvest_flags='  "" type 1: 30 00 00 00'

# fresh_prefix: $WINEPREFIX made a copy of a freshly booted prefix and
# started. The fresh prefix of each runtime is booted once, beside the
# scratch directory, by the first proof that needs it (the others wait for
# it), and kept for later runs: a boot takes up to a minute under the 32-bit
# runtime, a copy seconds.
fresh_prefix() {
  local pristine
  pristine=$(dirname "$work")/pristine-prefix-$MESSAGES_WINE
  (
    flock 9
    if [ ! -f "$pristine/ready" ]; then
      rm -rf "$pristine"
      WINEPREFIX=$pristine "$scripts/wine-start.sh" >/dev/null
      WINEPREFIX=$pristine "$scripts/wine-stop.sh" >/dev/null
      touch "$pristine/ready"
    fi
    rm -rf "$WINEPREFIX"
    cp -a "$pristine" "$WINEPREFIX"
  ) 9>"$pristine.lock"
  "$scripts/wine-start.sh" >/dev/null
}

winpath() { echo "Z:${1//\//\\}"; }
run() {
  local status=0
  "${WINE[@]}" "$@" </dev/null >"$work/last.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED ($status): $*" >&2
    cat "$work/last.out" >&2
    exit 1
  fi
}
snap() { run "$(winpath "$snapshot")" "$(winpath "$work/$1")"; }
same() {  # same A B WHAT
  if ! diff -u "$work/$1" "$work/$2" >"$work/diff.out"; then
    echo "FAILED: $3" >&2
    cat "$work/diff.out" >&2
    exit 1
  fi
  echo "ok: $3"
}
# documented_flags IN OUT: the snapshot IN with wine's FLAGS as harvest
# writes it; fails when wine no longer writes "8" there.
documented_flags() {
  if [ "$(grep -cxF "$wine_flags" <(grep -A1 -xF "$flags_key" "$work/$1"))" != 1 ]; then
    echo "FAILED: wine no longer writes FLAGS as '8': update the named difference" >&2
    grep -A1 -xF "$flags_key" "$work/$1" >&2 || true
    exit 1
  fi
  key=$flags_key wine=$wine_flags ours=$harvest_flags awk '
    after_key && $0 == ENVIRON["wine"] { print ENVIRON["ours"]; after_key = 0; next }
    { after_key = ($0 == ENVIRON["key"]); print }' "$work/$1" >"$work/$2"
}
# back_to BASE NOW: deletes the keys that the snapshot NOW has and BASE has
# not, deepest first, so that the registry is BASE's again.
back_to() {
  local key
  while IFS= read -r key; do
    key=${key#[}
    run reg delete "${key%]}" /f
  done < <(comm -13 <(grep '^\[' "$work/$1" | sort) <(grep '^\[' "$work/$2" | sort) | sort -r)
}

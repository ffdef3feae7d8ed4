#!/bin/bash
# Two clean builds of the checked-out commit (HEAD), in two directories of
# different names, must give byte-identical modules (build/win32 and
# build/win64 Messages.dll): no build path and no clock time in them, and the
# time stamps (COFF header, export directory, type library) from the commit.
# When the working tree has no uncommitted changes, the tree's own builds must
# equal them too. Run by ./test.sh; about two minutes on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
commit=$(git rev-parse HEAD)
epoch=$(git log -1 --format=%ct HEAD)
work=$root/build/reproducible
rm -rf "$work"
mkdir -p "$work"
unset SOURCE_DATE_EPOCH

dirs=("$work/one" "$work/the-second-build-of-the-same-commit")
for dir in "${dirs[@]}"; do
  git clone --quiet --no-checkout "$root" "$dir"
  git -C "$dir" -c advice.detachedHead=false checkout --quiet "$commit"
  for preset in win32 win64; do
    (cd "$dir" && cmake --preset "$preset" -DMESSAGES_TESTS=OFF >/dev/null &&
      cmake --build --preset "$preset" --target Messages >/dev/null)
  done
done

candidates=("${dirs[1]}")
if [ -z "$(git status --porcelain --untracked-files=no)" ]; then
  candidates+=("$root")
fi

failed=0
for preset in win32 win64; do
  reference=${dirs[0]}/build/$preset/Messages.dll
  stamp=$(python3 -c 'import struct,sys
b=open(sys.argv[1],"rb").read()
print(struct.unpack_from("<I", b, struct.unpack_from("<I", b, 0x3c)[0] + 8)[0])' "$reference")
  if [ "$stamp" != "$epoch" ]; then
    echo "reproducible: $preset: COFF time stamp $stamp, expected the commit time $epoch"
    failed=1
  fi
  for dir in "${candidates[@]}"; do
    other=$dir/build/$preset/Messages.dll
    if [ ! -f "$other" ]; then
      echo "reproducible: $preset: $other is missing"
      failed=1
    elif cmp -s "$reference" "$other"; then
      echo "reproducible: $preset: ${other#"$root"/} is identical"
    else
      echo "reproducible: $preset: ${other#"$root"/} differs at (offset, bytes):"
      cmp -l "$reference" "$other" | head -20 || true
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && rm -rf "$work"
exit "$failed"

#!/bin/bash
# msgtool as its users install it, from the tool preset's build: the Debian
# package that CPack builds (msgtool_<version>_amd64.deb, with its library
# dependencies), unpacked into a scratch root without root rights
# (dpkg-deb -x), and `cmake --install` into a scratch prefix. In both, the
# program, the manual page and the bash completion stand in their places; the
# installed msgtool reports the version; `man -l` reads the page without a
# warning, and the page holds every line of `msgtool --help` and of each
# `msgtool COMMAND --help`; the completion offers the commands and an
# option's values; lintian finds neither an error nor a warning in the package.
#
#   tests/msgtool/package/package_test.sh TOOL_BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.txt" 2>&1 ||
  { cat "$scratch/cpack.txt"; exit 1; }
deb=$scratch/cpack/msgtool_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb") from cpack"; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libsimdjson; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

check_root() {
  local root=$1
  for file in bin/msgtool share/man/man1/msgtool.1.gz share/bash-completion/completions/msgtool \
    share/doc/msgtool/copyright; do
    [ -f "$root/$file" ] || fail "$root: $file is not installed"
  done
  local reported
  reported=$("$root/bin/msgtool" --version) || fail "$root: msgtool --version failed"
  [ "$reported" = "msgtool $version" ] || fail "$root: msgtool --version says '$reported'"
}
check_root "$scratch/prefix"
check_root "$scratch/root/usr"

# From here on the package's msgtool is the one on PATH, as after installing.
export PATH="$scratch/root/usr/bin:$PATH"
page=$scratch/root/usr/share/man/man1/msgtool.1.gz
LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -l -P cat "$page" >"$scratch/page.txt" 2>"$scratch/man.err" ||
  fail "man -l failed"
[ -s "$scratch/man.err" ] && fail "man -l warns: $(cat "$scratch/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS 'EXIT STATUS' EXAMPLES; do
  grep -qx "$section" "$scratch/page.txt" || fail "the page has no $section section"
done

# Every line of the help, split into its columns, is on the page; spaces are
# left out of the comparison, since the page fills and wraps lines its own way.
squeeze() { tr -d ' \t\n'; }
page_text=$(squeeze <"$scratch/page.txt")
check_help() {
  local line part
  while IFS= read -r line; do
    [[ -z ${line// /} || $line =~ ^[A-Za-z]+:$ ]] && continue
    line=${line#Usage: }
    line=${line#Exit status: }
    while IFS= read -r part; do
      part=$(squeeze <<<"$part")
      [[ -z $part || $page_text == *"$part"* ]] || fail "the page lacks '$part' of msgtool $* --help"
    done < <(sed 's/   */\n/g' <<<"$line")
  done < <(msgtool "$@" --help)
}
check_help
commands=$(msgtool --help | awk '/^[^ ]/ { inside = ($0 == "Subcommands:"); next } inside && /^  [^ ]/ { print $1 }')
[ -n "$commands" ] || fail "msgtool --help lists no commands"
for command in $commands; do
  check_help "$command"
done

# The completion: the commands, an option, an option's values.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _msgtool; echo "${COMPREPLY[*]}"' \
    completion "$scratch/root/usr/share/bash-completion/completions/msgtool" "$@"
}
[ "$(complete_words msgtool '')" = "$(echo $commands)" ] || fail "completion of the commands: $(complete_words msgtool '')"
[ "$(complete_words msgtool export --for)" = "--format" ] || fail "completion of export --for"
[ "$(complete_words msgtool export --format '')" = "json mc tsv" ] || fail "completion of export --format"

lintian --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 ||
  fail "lintian: $(grep -v '^running with root privileges' "$scratch/lintian.txt")"

[ "$failures" -eq 0 ] || exit 1
echo "package: $(basename "$deb") installs msgtool $version, its page and its completion"

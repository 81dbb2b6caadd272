#!/usr/bin/env bash
# The README's install block: a build configured without a type is optimised, and
# `cmake --install` puts a stripped program in PREFIX/bin and its manual, gzip'd, in
# PREFIX/share/man/man1; the manual is silent under mandoc's and groff's checks and names
# every option that --help names:   manual_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1"
source_dir="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zv-install-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Configuring alone shows the default build type; nothing is compiled.
if cmake -S "$source_dir" -B "$scratch/fresh" >"$scratch/configure.log" 2>&1; then
    type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$scratch/fresh/CMakeCache.txt")"
    [ "$type" = Release ] || fail "a build without a type is \"$type\""
else
    fail "cmake could not configure: $(tail -n 5 "$scratch/configure.log")"
fi

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install exited $?"
program="$prefix/bin/zanthorvexillian"
[ -x "$program" ] || fail "no program in $prefix/bin"
file "$program" | grep -q ', stripped' || fail "the installed program is not stripped"
"$program" --version >/dev/null || fail "the installed program does not run"
[ -f "$prefix/share/man/man1/zanthorvexillian.1.gz" ] || fail "no manual in $prefix/share/man/man1"

manual="$source_dir/doc/zanthorvexillian.1"
# Neither checker's exit status tells of every warning: only their output does.
warnings="$(mandoc -Tlint "$manual" 2>&1)"
[ -z "$warnings" ] || fail "mandoc -Tlint warns:"$'\n'"$warnings"
warnings="$(groff -man -ww -z "$manual" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "groff warns: $warnings"
text="$(zcat "$prefix/share/man/man1/zanthorvexillian.1.gz" | groff -man -Tutf8 2>/dev/null |
    sed 's/.\x08//g')"
for topic in "--mount L=DIR" "EXIT STATUS" "76 bytes" "HighLight" "NO_COLOR" "COLORTERM" \
    "LC_ALL" "Ctrl+L" "fsck.fat(8)" "--check SOURCE [--json]" "[--mark-faults]"; do
    grep -qF -- "$topic" <<<"$text" || fail "the manual does not mention \"$topic\""
done
# groff may hyphenate an option at a line end; the source holds each as "\-\-name".
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "${option//-/\\-}" "$manual" || fail "the manual lacks $option, which --help names"
done
grep -qi "does not check" "$manual" && fail "the manual still says the tool does not check"

[ "$failures" -eq 0 ] && echo "installed, stripped, and the manual is complete and lint-clean"
exit $((failures > 0))

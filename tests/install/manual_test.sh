#!/usr/bin/env bash
# `cmake --install` puts the tool in PREFIX/bin and its manual in PREFIX/share/man/man1,
# and the manual renders without a warning:   manual_test.sh BUILD_DIR
set -uo pipefail
build="$1"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/zv-install-XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install exited $?"
[ -x "$prefix/bin/zanthorvexillian" ] || fail "no program in $prefix/bin"
manual="$prefix/share/man/man1/zanthorvexillian.1"
if [ ! -f "$manual" ]; then
    fail "no manual at $manual"
else
    # groff's exit status says nothing of warnings: only its standard error does.
    warnings="$(groff -man -ww -z "$manual" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    text="$(groff -man -Tutf8 "$manual" 2>/dev/null | sed 's/.\x08//g')"
    for topic in "--mount L=DIR" "EXIT STATUS" "76 bytes" "HighLight" "NO_COLOR" "Ctrl+L"; do
        grep -qF -- "$topic" <<<"$text" || fail "the manual does not mention \"$topic\""
    done
fi
"$prefix/bin/zanthorvexillian" --version >/dev/null || fail "the installed program does not run"
[ "$failures" -eq 0 ] && echo "installed and rendered cleanly"
exit $((failures > 0))

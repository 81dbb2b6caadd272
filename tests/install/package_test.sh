#!/usr/bin/env bash
# `cpack -G DEB` makes a package that lintian passes without an error, that declares the
# libraries the program needs, and that, unpacked into a scratch root, holds a stripped
# program that runs, a manual that man renders, the completions, the JSON schema, the
# licence as its copyright file and a Debian changelog:   package_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1"
source_dir="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zv-package-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1
then
    cat "$scratch/cpack.log" >&2
    echo "FAIL: cpack exited with an error" >&2
    exit 1
fi
packages=("$scratch"/out/*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || {
    echo "FAIL: cpack made no single .deb: ${packages[*]}" >&2
    exit 1
}
package="${packages[0]}"

# lintian's own status also counts warnings and overrides; its errors are "E:" lines.
if command -v lintian >/dev/null; then
    errors="$(lintian "$package" 2>&1 | grep '^E:')"
    [ -z "$errors" ] || fail "lintian reports errors:"$'\n'"$errors"
else
    fail "lintian is not installed"
fi

root="$scratch/root"
dpkg -x "$package" "$root" || fail "dpkg -x exited $?"
program="$root/usr/bin/zanthorvexillian"
docs="$root/usr/share/doc/zanthorvexillian"
for file in "$program" "$root/usr/share/man/man1/zanthorvexillian.1.gz" \
    "$docs/copyright" "$docs/changelog.gz" "$docs/check-json.md" \
    "$root/usr/share/bash-completion/completions/zanthorvexillian" \
    "$root/usr/share/zsh/vendor-completions/_zanthorvexillian"; do
    [ -f "$file" ] || fail "the package holds no ${file#"$root"}"
done

# The shared libraries come from dpkg-shlibdeps: a static program needs none, a dynamic
# one (a sanitizer build's) the ones it links.
depends="$(dpkg-deb -f "$package" Depends)"
if file -b "$program" | grep -qE 'static-pie linked|statically linked'; then
    [ -z "$depends" ] || fail "a static program's package depends on $depends"
else
    for library in libc6 libncursesw6 libpng16-16; do
        grep -qE "(^|[ ,|])$library( |,|$)" <<<"$depends" ||
            fail "Depends lacks $library: $depends"
    done
fi
file "$program" | grep -q ', stripped' || fail "the program is not stripped: $(file -b "$program")"
version="$("$program" --version)" || fail "--version exited $?"
[ "$version" = "zanthorvexillian 1.40" ] || fail "--version printed \"$version\""
first_line="$("$program" --print --demo | head -n 1)"
[[ $first_line == "00000000: SS"* ]] || fail "--print --demo began \"$first_line\""

manual="$(MANWIDTH=80 man -l "$root/usr/share/man/man1/zanthorvexillian.1.gz" 2>&1)" ||
    fail "man -l exited with an error"
for section in NAME SYNOPSIS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    grep -q "^$section" <<<"$manual" || fail "man shows no $section section"
done

cmp -s "$docs/copyright" "$source_dir/LICENSE" || fail "the copyright file is not LICENSE"
# gzip -9n leaves the header's time stamp (bytes 4 to 7) zero and stores no name.
header="$(od -An -tx1 -N10 "$docs/changelog.gz" | tr -d ' \n')"
[ "$header" = "1f8b0800000000000203" ] || fail "changelog.gz is not gzip -9n: header $header"
zcat "$docs/changelog.gz" | head -n 1 | grep -q '^zanthorvexillian (1\.40) ' ||
    fail "the changelog's first entry is not version 1.40"

[ "$failures" -eq 0 ] && echo "the package builds, passes lintian, and runs from a scratch root"
exit $((failures > 0))

#!/usr/bin/env bash
# ./run called from another folder runs the tool there: a relative image path is the
# caller's, and drive C: is the caller's folder.   run_elsewhere_test.sh CHECKOUT MAKE_IMAGE
set -uo pipefail
checkout="$1"
make_image="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/zv-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cd "$work" || exit 1
"$make_image" disk.img --fat16 --sectors 20000 >/dev/null || fail "make-image failed"
"$checkout/run" --headless --mount D=disk.img --keys 'F1D<Enter><Esc>SMAP.TXT<Enter>YX' \
    >run.out 2>&1
status=$?
[ "$status" -eq 0 ] || fail "./run exited $status: $(tail -n 5 run.out)"
[ -f "$work/MAP.TXT" ] || fail "no MAP.TXT in the caller's folder: $(ls "$work")"
[ -s "$work/MAP.TXT" ] && head -c 10 "$work/MAP.TXT" | grep -q '^00000000: ' ||
    fail "MAP.TXT does not start with the first map line"
[ ! -e "$checkout/MAP.TXT" ] || fail "MAP.TXT was written into the checkout"
[ -f "$checkout/build-run/build.log" ] || fail "the build left no log in build-run/"
grep -q 'Building\|Built\|Linking' run.out && fail "build output reached the caller"
[ "$failures" -eq 0 ] && echo "./run ran in the caller's folder"
exit $((failures > 0))

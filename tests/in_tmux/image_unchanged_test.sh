#!/usr/bin/env bash
# A whole session of commands over a mounted image leaves the image exactly as it was:
# same SHA-256, same modification time. The map export goes to C: only, and an attempt
# to save onto the image drive is refused.
set -u
BIN="$1"
DIR="$(mktemp -d "${TMPDIR:-/tmp}/zv-e2e-image-XXXXXX")"
trap 'rm -rf "$DIR"' EXIT
cd "$DIR" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkfs.fat -C -F 16 vol.img 20480 >/dev/null || exit 1
head -c 30000 /dev/urandom >data.bin
dd if=/dev/zero of=fat.sav bs=1024 count=10 2>/dev/null
mcopy -i vol.img data.bin ::/DATA.BIN && mmd -i vol.img ::/SUB &&
    mcopy -i vol.img data.bin ::/SUB/INNER.BIN && mcopy -i vol.img fat.sav ::/FAT.SAV || exit 1
touch -d '2020-01-01 00:00:00' vol.img
before_sum="$(sha256sum vol.img | cut -d' ' -f1)"
before_time="$(stat -c %Y vol.img)"

erase="$(printf '<BS>%.0s' $(seq 16))"  # the 16 characters of the offered D:\SUB\INNER.BIN
keys="F1D<Enter><PgDn><End><Home><Esc>"                    # map the volume and scroll
keys+="F2D:\\SUB\\INNER.BIN<Enter> <Esc>"                   # highlight a nested file
keys+="V${erase}D:\\FAT.SAV<Enter><Esc>"                    # map a saved copy from the image
keys+="SD:\\MAP.TXT<Enter> <Esc>"                           # saving onto the image is refused
keys+="SMAP.TXT<Enter>I<Esc>X"                              # save to C:, info, exit
"$BIN" --headless --mount D=vol.img --screen last.txt --keys "$keys"
status=$?
[ "$status" -eq 0 ] || fail "the session ended with $status, not 0"

[ "$(sha256sum vol.img | cut -d' ' -f1)" = "$before_sum" ] || fail "the image's SHA-256 changed"
[ "$(stat -c %Y vol.img)" = "$before_time" ] || fail "the image's modification time changed"
mdir -i vol.img ::/MAP.TXT >/dev/null 2>&1 && fail "MAP.TXT reached the image"
# The saved copy holds 10 KiB of entries: 80 map lines of 76 bytes.
[ "$(stat -c %s MAP.TXT 2>/dev/null)" = 6080 ] || fail "MAP.TXT on C: is not the 80-line map"

[ "$failures" -eq 0 ] && echo "PASS" || exit 1

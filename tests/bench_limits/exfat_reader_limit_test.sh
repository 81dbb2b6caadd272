#!/usr/bin/env bash
# The benchmark's minimal exFAT reader keeps its promise: on volumes that mkfs.exfat made,
# with the FAT and the bitmap patched to each case of the map, its output is byte for byte
# that of the tool's --print, so a time set against it compares the same work.
#   exfat_reader_limit_test.sh EXFAT_READER_LIMIT TOOL
set -uo pipefail
limit="$(realpath "$1")"
tool="$(realpath "$2")"
work="$(mktemp -d "${TMPDIR:-/tmp}/zv-exfat-limit-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
cd "$work" || exit 1

# patch IMAGE CLUSTER=VALUE[:used|:free]...: FAT entries written raw, each cluster's bit of
# the bitmap (which these volumes keep contiguous) set or cleared when named.
patch() {
    python3 - "$@" <<'EOF' || fail "cannot patch $1"
import struct, sys
image, pairs = sys.argv[1], sys.argv[2:]
with open(image, "r+b") as f:
    boot = f.read(512)
    sector, cluster = 1 << boot[108], 1 << (boot[108] + boot[109])
    fat, heap, root = (struct.unpack_from("<I", boot, at)[0] for at in (80, 88, 96))
    f.seek(heap * sector + (root - 2) * cluster)
    entries = f.read(cluster)
    bitmap = next(struct.unpack_from("<I", entries, at + 20)[0]
                  for at in range(0, cluster, 32) if entries[at] == 0x81)
    bitmap_at = heap * sector + (bitmap - 2) * cluster
    last = struct.unpack_from("<I", boot, 92)[0] + 1
    for pair in pairs:
        where, _, state = pair.partition(":")
        number, value = where.split("=")
        n = int(number, 0) if number != "last" else last
        v = {"last": last, "past": last + 1}.get(value)
        v = int(value, 0) if v is None else v
        f.seek(fat * sector + n * 4)
        f.write(struct.pack("<I", v))
        if state:
            f.seek(bitmap_at + (n - 2) // 8)
            byte = f.read(1)[0]
            bit = 1 << ((n - 2) % 8)
            f.seek(bitmap_at + (n - 2) // 8)
            f.write(bytes([byte | bit if state == "used" else byte & ~bit]))
EOF
}

# Every case of the map, on clusters near the heap's end: lost and linked on (P), lost with
# no link (E), linked to the last cluster (P) and one past it (E), to cluster 1 (E), the
# bad value used and free (B), and a FAT value left on a free cluster (0).
cases=(1000=1001:used 1001=0:used 1002=last:used 1003=past:used 1004=1:used
       1005=0xFFFFFFF7:used 1006=0xFFFFFFF7:free 1007=1008:free last=0xFFFFFFFF:used)

truncate -s 64M plain.img && mkfs.exfat plain.img >/dev/null || fail "mkfs.exfat plain.img"
patch plain.img "${cases[@]}"
# The bitmap in the FAT's segment, 512-byte clusters: the bitmap lies outside the heap's
# first clusters.
truncate -s 64M packed.img && mkfs.exfat -c 512 --pack-bitmap packed.img >/dev/null ||
    fail "mkfs.exfat packed.img"
patch packed.img "${cases[@]}"
# More clusters than one piece of either program: the cases at the edges of the pieces.
truncate -s 300M pieces.img && mkfs.exfat -c 512 pieces.img >/dev/null || fail "mkfs.exfat pieces.img"
patch pieces.img 262145=262146:used 262146=0:used 262147=0xFFFFFFF7:free 524289=7:used \
    524290=0:used "${cases[@]}"

for image in plain packed pieces; do
    "$tool" --print "$image.img" >"$image.tool" || fail "$image: --print exited $?"
    "$limit" "$image.img" >"$image.limit" || fail "$image: exfat_reader_limit exited $?"
    [ -s "$image.tool" ] || fail "$image: --print wrote nothing"
    cmp -s "$image.tool" "$image.limit" ||
        fail "$image: exfat_reader_limit differs from --print: $(cmp "$image.tool" "$image.limit")"
done
grep -q 'PEPEEBB0' plain.tool || fail "plain: the patched cases are not on the map"

"$limit" missing.img >/dev/null 2>&1
[ $? -eq 1 ] || fail "a missing image should give status 1"
"$limit" >/dev/null 2>&1
[ $? -eq 2 ] || fail "no argument should give status 2"

[ "$failures" -eq 0 ] && echo "exfat_reader_limit maps exFAT as --print does"
exit $((failures > 0))

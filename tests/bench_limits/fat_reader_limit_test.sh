#!/usr/bin/env bash
# The benchmark's minimal FAT reader keeps its promise: on mkfs.fat volumes of each FAT
# type, with files written by mtools, its output is byte for byte that of the tool's
# --print, so a time set against it compares the same work.
#   fat_reader_limit_test.sh FAT_READER_LIMIT TOOL
set -uo pipefail
limit="$(realpath "$1")"
tool="$(realpath "$2")"
work="$(mktemp -d "${TMPDIR:-/tmp}/zv-limit-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
cd "$work" || exit 1

head -c 20000 /dev/urandom >small.bin
head -c 70000 /dev/urandom >large.bin

# mkfs_with_files NAME BLOCKS MKFS_OPTIONS...: a fresh volume of BLOCKS KiB holding a file that runs around
# another (A, B, C written, B deleted, D larger than the gap), so chains end, point on and
# jump.
mkfs_with_files() {
    local name="$1" blocks="$2"
    shift 2
    mkfs.fat "$@" -C "$name.img" "$blocks" >/dev/null &&
        mcopy -i "$name.img" small.bin ::A.BIN && mcopy -i "$name.img" small.bin ::B.BIN &&
        mcopy -i "$name.img" small.bin ::C.BIN && mdel -i "$name.img" ::B.BIN &&
        mcopy -i "$name.img" large.bin ::D.BIN || fail "$name: mkfs.fat or mtools failed"
}

# set_entries IMAGE COPY CLUSTER=VALUE...: FAT16 or FAT32 entries written raw (all 16 or 32
# bits) into FAT copy COPY (0, 1, ...; "all" for every copy), as a damaged volume holds them.
set_entries() {
    python3 - "$@" <<'EOF' || fail "cannot patch $1"
import struct, sys
image, copy, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(image, "r+b") as f:
    b = f.read(512)
    bps, reserved, fats = struct.unpack_from("<H", b, 11)[0], struct.unpack_from("<H", b, 14)[0], b[16]
    per_fat = struct.unpack_from("<H", b, 22)[0] or struct.unpack_from("<I", b, 36)[0]
    width = 2 if struct.unpack_from("<H", b, 22)[0] else 4
    for n in range(fats) if copy == "all" else [int(copy)]:
        for pair in pairs:
            cluster, value = (int(x, 0) for x in pair.split("="))
            f.seek((reserved + n * per_fat) * bps + cluster * width)
            f.write(struct.pack("<H" if width == 2 else "<I", value))
EOF
}

# The floppy: 9 sectors a FAT, 3,072 entries, lines of FAT12 pairs.
mkfs_with_files fat12_floppy 1440 -F 12
# 8 sectors a FAT: 2,730 whole entries and part of one more, so the last line is short.
mkfs_with_files fat12_short_line 1300 -F 12 -s 1 -S 512

# FAT16 and FAT32 with the values at the edges of each class: the bad value, the last value
# that points on, the first that ends a chain, and on FAT32 the reserved top four bits,
# which count for nothing (F0000000h is free, FFFFFFF7h bad).
mkfs_with_files fat16_edges 20000 -F 16 -s 4
set_entries fat16_edges.img all 200=0xFFF6 201=0xFFF7 202=0xFFF8 203=0xFFFF 204=0xFFF0
mkfs_with_files fat32_edges 40000 -F 32 -s 1 -S 512
set_entries fat32_edges.img all 200=0x0FFFFFF6 201=0x0FFFFFF7 202=0x0FFFFFF8 \
    203=0xF0000000 204=0xFFFFFFF7 205=0x1FFFFFF8 206=0x0FFFFFEF 207=0x0FFFFFF0

# FAT32 with mirroring off uses the copy that the flags name: the second one here, which
# alone marks cluster 300 bad.
cp fat32_edges.img fat32_second_copy.img
set_entries fat32_second_copy.img 1 300=0x0FFFFFF7
python3 - <<'EOF' || fail "cannot set the FAT32 flags"
with open("fat32_second_copy.img", "r+b") as f:
    f.seek(0x28)
    f.write(bytes([0x81, 0x00]))
EOF

for image in fat12_floppy fat12_short_line fat16_edges fat32_edges fat32_second_copy; do
    "$tool" --print "$image.img" >"$image.tool" || fail "$image: --print exited $?"
    "$limit" "$image.img" >"$image.limit" || fail "$image: fat_reader_limit exited $?"
    [ -s "$image.tool" ] || fail "$image: --print wrote nothing"
    cmp -s "$image.tool" "$image.limit" ||
        fail "$image: fat_reader_limit differs from --print: $(cmp "$image.tool" "$image.limit")"
done
cmp -s fat32_edges.limit fat32_second_copy.limit &&
    fail "fat32_second_copy: maps as its first copy does, so the active copy goes untested"

"$limit" missing.img >/dev/null 2>&1
[ $? -eq 1 ] || fail "a missing image should give status 1"
"$limit" >/dev/null 2>&1
[ $? -eq 2 ] || fail "no argument should give status 2"

[ "$failures" -eq 0 ] && echo "fat_reader_limit maps FAT12, FAT16 and FAT32 as --print does"
exit $((failures > 0))

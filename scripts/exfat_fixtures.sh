#!/usr/bin/env bash
# Makes the exFAT fixtures of tests/host/exfat/fixtures: small sparse volumes formatted by
# mkfs.exfat (exfatprogs) and filled through a loop device and mount.exfat-fuse (exfat-fuse),
# then compressed with xz. The tests read only the compressed outputs, so they run without
# root; this script needs root, /dev/fuse and a free loop device.
#
#   sudo scripts/exfat_fixtures.sh [OUTPUT_DIR [FIXTURE...]]
#
# FIXTURE names the ones to make again (main, sector4k, small, deleted, compare); without
# one, all.
#
# With --bench it makes instead the benchmarks' large volumes in OUTPUT_DIR (which should
# lie outside the repository), as sparse files that take a few MiB of disk, uncompressed:
#   exfat-64g.img   64 GiB, 128 KiB clusters, 10,000 files in 100 folders (every tenth
#                   deleted, then 500 more written into the holes, so fragmented);
#   exfat-266m.img  128 GiB of 512-byte clusters, 266 M of them, as mkfs.exfat leaves it.
#
#   sudo scripts/exfat_fixtures.sh --bench OUTPUT_DIR
#
# With --only NAME it makes that one fixture (main, sector4k, small, deleted or compare) and leaves
# the others as they are: each run gives a fixture a new serial and new times.
#   sudo scripts/exfat_fixtures.sh --only compare [OUTPUT_DIR]
set -euo pipefail

bench=0
only=""
if [ "${1:-}" = "--bench" ]; then
    bench=1
    shift
    [ -n "${1:-}" ] || { echo "exfat_fixtures: --bench needs OUTPUT_DIR" >&2; exit 2; }
elif [ "${1:-}" = "--only" ]; then
    only="${2:-}"
    case "$only" in
    main | sector4k | small | deleted | compare) ;;
    *) echo "exfat_fixtures: --only takes main, sector4k, small, deleted or compare" >&2; exit 2 ;;
    esac
    shift 2
fi
out="${1:-$(cd "$(dirname "$0")/.." && pwd)/tests/host/exfat/fixtures}"
shift || true
fixtures=("$@")
[ ${#fixtures[@]} -gt 0 ] || fixtures=(main sector4k small deleted compare)

fail() {
    echo "exfat_fixtures: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (losetup and mount)"
[ -c /dev/fuse ] || fail "needs /dev/fuse (the FUSE driver mounts the volumes)"
for tool in mkfs.exfat mount.exfat-fuse losetup xz fallocate; do
    command -v "$tool" >/dev/null ||
        fail "needs $tool (apt-get install exfatprogs exfat-fuse util-linux xz-utils)"
done
losetup -f >/dev/null 2>&1 || fail "needs a free loop device (losetup -f finds none)"

work="$(mktemp -d)"
loop=""
mnt="$work/mnt"
mkdir "$mnt"

# Unmounts and detaches whatever a failed step left behind.
cleanup() {
    if mountpoint -q "$mnt"; then umount "$mnt" || true; fi
    if [ -n "$loop" ]; then losetup -d "$loop" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# attach IMAGE SECTOR_SIZE: the image on a free loop device with that logical block size.
attach() {
    loop="$(losetup -f --show --sector-size "$2" "$1")" || fail "losetup failed on $1"
}

detach() {
    sync
    umount "$mnt"
    losetup -d "$loop"
    loop=""
}

# pattern FILE BYTES SEED: a file whose bytes show where they came from.
pattern() {
    python3 - "$1" "$2" "$3" <<'PY'
import sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = bytes((seed * 31 + i * 7) & 0xFF for i in range(4096))
with open(path, "wb") as f:
    left = size
    while left > 0:
        f.write(block[:min(left, len(block))])
        left -= len(block)
PY
}

# The main fixture: 512-byte sectors, 4 KiB clusters, 16 MiB.
#  - LONG/: names of 255 characters, one of them all non-ASCII, one mixed;
#  - MANY/: 300 small files;
#  - fragmented.bin: written after every other file of a row is deleted, so it fills holes;
#  - contiguous.bin: one large write, contiguous (NoFatChain);
#  - deleted.txt: written and deleted, its entry set left with InUse clear;
#  - empty.txt: no cluster at all.
make_main() {
    local image="$work/main.img"
    truncate -s 16M "$image"
    attach "$image" 512
    mkfs.exfat -c 4K -L ZVEXFAT "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"

    pattern "$mnt/contiguous.bin" 200000 1
    mkdir "$mnt/ROW"
    local i
    for i in $(seq 1 12); do pattern "$mnt/ROW/hole$i.bin" 8192 "$i"; done
    for i in $(seq 1 2 12); do rm "$mnt/ROW/hole$i.bin"; done
    pattern "$mnt/fragmented.bin" 40000 77
    pattern "$mnt/deleted.txt" 12000 5
    : >"$mnt/empty.txt"
    mkdir "$mnt/LONG"
    local long_ascii long_greek long_mixed
    long_ascii="$(python3 -c 'print("A" * 251 + ".txt")')"
    long_greek="$(python3 -c 'print("λ" * 255)')"
    long_mixed="$(python3 -c 'print(("Ünïcödé straße ✓ " * 20)[:255])')"
    for name in "$long_ascii" "$long_greek" "$long_mixed"; do pattern "$mnt/LONG/$name" 5000 9; done
    mkdir "$mnt/MANY"
    for i in $(seq 1 300); do printf 'file %d\n' "$i" >"$mnt/MANY/f$i.txt"; done
    rm "$mnt/deleted.txt"
    detach
    xz -9 -c "$image" >"$out/main.img.xz"
}

# 4096-byte sectors, 32 KiB clusters, 32 MiB, a few files and a subdirectory.
make_sector4k() {
    local image="$work/sector4k.img"
    truncate -s 32M "$image"
    attach "$image" 4096
    mkfs.exfat -c 32K -L SECTOR4K "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"
    pattern "$mnt/big.bin" 300000 3
    mkdir "$mnt/sub"
    pattern "$mnt/sub/small.txt" 100 4
    pattern "$mnt/a.bin" 40000 6
    pattern "$mnt/b.bin" 40000 7
    rm "$mnt/a.bin"
    pattern "$mnt/c.bin" 100000 8
    detach
    xz -9 -c "$image" >"$out/sector4k.img.xz"
}

# 1 MiB, 512-byte clusters, the heap aligned to 4 KiB: everything but the files' tails
# lies in its first 64 KiB, so that it also seeds the fuzzer.
make_small() {
    local image="$work/small.img"
    truncate -s 1M "$image"
    attach "$image" 512
    mkfs.exfat -b 4K -c 512 -L SMALL "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"
    mkdir "$mnt/dir"
    local i
    for i in 1 2 3 4 5 6; do pattern "$mnt/dir/p$i" 1024 "$i"; done
    for i in 1 3 5; do rm "$mnt/dir/p$i"; done
    pattern "$mnt/dir/pieces.bin" 3000 11
    pattern "$mnt/whole.bin" 5000 12
    pattern "$mnt/gone.txt" 700 13
    pattern "$mnt/$(python3 -c 'print("Ωmega-" * 20)')" 600 14
    rm "$mnt/gone.txt"
    detach
    xz -9 -c "$image" >"$out/small.img.xz"
}

# 1 MiB, 512-byte clusters, what deleting leaves behind. The FUSE driver takes the first
# free clusters and reuses a deleted set's slots, so each deleted file has a directory of
# its own, and nothing is written after the deletes but what overwrites on purpose:
#  - C/chained.bin, written into the holes of ROW/hole1, 3 and 5 (so a FAT chain), deleted;
#  - N/nofat.bin, one write (NoFatChain), deleted;
#  - P/old.bin, 8 clusters, deleted, then sub/new.bin written into its first 2: partly
#    overwritten;
#  - gone/, a directory of two files, deleted with them.
make_deleted() {
    local image="$work/deleted.img"
    truncate -s 1M "$image"
    attach "$image" 512
    mkfs.exfat -b 4K -c 512 -L DELETED "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"
    mkdir "$mnt/C" "$mnt/N" "$mnt/P" "$mnt/sub" "$mnt/ROW"
    pattern "$mnt/keep1.txt" 300 20
    pattern "$mnt/P/old.bin" 4000 21
    pattern "$mnt/keep2.txt" 300 22
    local i
    for i in 1 2 3 4 5 6; do pattern "$mnt/ROW/hole$i.bin" 1024 "$((30 + i))"; done
    pattern "$mnt/N/nofat.bin" 5000 41
    mkdir "$mnt/gone"
    pattern "$mnt/gone/a.txt" 700 42
    pattern "$mnt/gone/b.bin" 2000 43
    for i in 1 3 5; do rm "$mnt/ROW/hole$i.bin"; done
    pattern "$mnt/C/chained.bin" 3000 40
    rm "$mnt/P/old.bin"
    pattern "$mnt/sub/new.bin" 1000 23
    rm "$mnt/C/chained.bin" "$mnt/N/nofat.bin"
    rm -r "$mnt/gone"
    detach
    xz -9 -c "$image" >"$out/deleted.img.xz"
}

# A volume before and after a session of changes, for --compare: 1 MiB, 512-byte clusters.
# After: added.bin written, removed.txt deleted, grown.bin appended to, changed.bin
# rewritten in place (its first 600 bytes), moved.bin copied away and renamed back, so
# its content stands in other clusters; same.txt and dir/kept.txt untouched.
make_compare() {
    local before="$work/compare_before.img" after="$work/compare_after.img"
    truncate -s 1M "$before"
    attach "$before" 512
    mkfs.exfat -b 4K -c 512 -L BEFORE "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"
    mkdir "$mnt/dir"
    pattern "$mnt/dir/kept.txt" 900 21
    pattern "$mnt/same.txt" 1500 22
    pattern "$mnt/removed.txt" 2000 23
    pattern "$mnt/grown.bin" 1200 24
    pattern "$mnt/changed.bin" 3000 25
    pattern "$mnt/moved.bin" 2500 26
    detach
    cp --sparse=always "$before" "$after"
    attach "$after" 512
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"
    pattern "$mnt/added.bin" 1800 27
    rm "$mnt/removed.txt"
    pattern "$work/tail" 2000 28
    cat "$work/tail" >>"$mnt/grown.bin"
    head -c 600 /dev/zero | dd of="$mnt/changed.bin" conv=notrunc status=none
    cp "$mnt/moved.bin" "$mnt/moved.tmp"
    rm "$mnt/moved.bin"
    mv "$mnt/moved.tmp" "$mnt/moved.bin"
    detach
    xz -9 -c "$before" >"$out/compare_before.img.xz"
    xz -9 -c "$after" >"$out/compare_after.img.xz"
}

# dig_holes IMAGE: every block of zeros made a hole. One pass of fallocate --dig-holes over
# a file just written leaves many of them, so it passes until the file stops shrinking.
dig_holes() {
    local before after
    after="$(du -k "$1" | cut -f1)"
    while :; do
        before="$after"
        fallocate --dig-holes "$1"
        after="$(du -k "$1" | cut -f1)"
        [ "$after" -lt "$before" ] || break
    done
}

# The benchmarks' 64 GiB volume. The files hold zeros, so that digging the holes back
# leaves the image sparse; their sizes vary from 1 to 400 KiB, a few clusters each.
make_bench_64g() {
    local image="$out/exfat-64g.img"
    rm -f "$image"
    truncate -s 64G "$image"
    attach "$image" 512
    mkfs.exfat -c 128K -L BENCH64G "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"
    local d f
    for d in $(seq -w 1 100); do
        mkdir "$mnt/DIR$d"
        for f in $(seq -w 1 100); do
            head -c $(((10#$d * 37 + 10#$f * 53) % 400 * 1024 + 1024)) /dev/zero \
                >"$mnt/DIR$d/FILE$f.BIN"
        done
    done
    for d in $(seq -w 1 100); do
        for f in $(seq -w 10 10 100); do rm "$mnt/DIR$d/FILE$f.BIN"; done
    done
    mkdir "$mnt/FILLED"
    for f in $(seq -w 1 500); do head -c 600K /dev/zero >"$mnt/FILLED/FRAG$f.BIN"; done
    detach
    # The loop device lets go of the file a moment after losetup -d returns; holes dug
    # before that are filled again by its last writes.
    while losetup -j "$image" | grep -q .; do sleep 0.2; done
    sync "$image"
    dig_holes "$image"
}

# The benchmarks' volume of 266 M clusters: mkfs.exfat's own, its FAT of a gigabyte and
# bitmap of 32 MiB holes but for their first entries.
make_bench_266m() {
    local image="$out/exfat-266m.img"
    rm -f "$image"
    truncate -s 128G "$image"
    mkfs.exfat -c 512 -L BENCH266M "$image" >/dev/null
    dig_holes "$image"
}

mkdir -p "$out"
if [ "$bench" -eq 1 ]; then
    make_bench_64g
    make_bench_266m
    ls -ls "$out"/exfat-64g.img "$out"/exfat-266m.img
    exit 0
fi
if [ -n "$only" ]; then
    "make_$only"
else
    for fixture in "${fixtures[@]}"; do
        case "$fixture" in
            main | sector4k | small | deleted | compare) "make_$fixture" ;;
            *) fail "no fixture named $fixture (main, sector4k, small, deleted, compare)" ;;
        esac
    done
fi
ls -l "$out"

#!/usr/bin/env bash
# Makes the exFAT fixtures of tests/host/exfat/fixtures: small sparse volumes formatted by
# mkfs.exfat (exfatprogs) and filled through a loop device and mount.exfat-fuse (exfat-fuse),
# then compressed with xz. The tests read only the compressed outputs, so they run without
# root; this script needs root, /dev/fuse and a free loop device.
#
#   sudo scripts/exfat_fixtures.sh [OUTPUT_DIR]
#   sudo scripts/exfat_fixtures.sh bench IMAGE
#
# "bench" makes the benchmarks' volume instead, as the sparse file IMAGE (outside the
# repository: it is 64 GiB long, though only what the files fill takes disk): mkfs.exfat's
# default clusters, 10,000 files of 1 to 64 KiB in 100 folders, and a few large ones.
set -euo pipefail

mode=fixtures
if [ "${1:-}" = bench ]; then
    mode=bench
    [ -n "${2:-}" ] || { echo "exfat_fixtures: bench needs the IMAGE to make" >&2; exit 2; }
    bench_image="$2"
else
    out="${1:-$(cd "$(dirname "$0")/.." && pwd)/tests/host/exfat/fixtures}"
fi

fail() {
    echo "exfat_fixtures: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (losetup and mount)"
[ -c /dev/fuse ] || fail "needs /dev/fuse (the FUSE driver mounts the volumes)"
for tool in mkfs.exfat mount.exfat-fuse losetup xz; do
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

# The benchmarks' volume: 64 GiB, sparse, 10,000 small files and a few of 64 MiB.
make_bench() {
    local image="$bench_image"
    rm -f "$image"
    truncate -s 64G "$image"
    attach "$image" 512
    mkfs.exfat -L BENCH64G "$loop" >/dev/null
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1 || fail "mount.exfat-fuse refused $loop"
    python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, "dir%03d" % d)
    os.mkdir(folder)
    for f in range(100):
        size = 1024 * (1 + (d * 100 + f) * 37 % 64)
        with open(os.path.join(folder, "file%05d.bin" % (d * 100 + f)), "wb") as out:
            out.write(bytes([f & 0xFF]) * size)
for i in range(4):
    with open(os.path.join(root, "large%d.bin" % i), "wb") as out:
        out.write(b"L" * (64 << 20))
PY
    detach
    ls -ls "$image"
}

if [ "$mode" = bench ]; then
    make_bench
    exit 0
fi

mkdir -p "$out"
make_main
make_sector4k
make_small
ls -l "$out"

#!/usr/bin/env bash
# --picture side by side with pnmtopng and the minimal writer (limits/png_writer_limit.c) on
# the same pixels, with hyperfine, on the 2 GiB FAT16 volume of the issue and on a copy of
# it whose FAT a script fills with chains, gaps and bad clusters; then the largest FAT32
# volume, where the picture's time is the FAT's reading. Prints hyperfine's tables and
# GNU time's peak memory.
#
#     bench/picture_vs_limits.sh TOOL [BEFORE-TOOL]
#
# TOOL is a built zanthorvexillian; BEFORE-TOOL, when given, is timed beside it. Needs
# hyperfine, GNU time, netpbm (pnmtopng), mkfs.fat, python3 and a C compiler with zlib.
set -euo pipefail
tool=$(realpath "$1")
before=${2:+$(realpath "$2")}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cc -O2 -o png_writer_limit "$here/limits/png_writer_limit.c" -lz
mkfs.fat -F 16 -s 64 -C big.img 2097100 >/dev/null
cp --sparse=always big.img busy.img
python3 - <<'PY'
import random, struct
random.seed(17)
with open("busy.img", "r+b") as f:
    boot = f.read(512)
    sector, = struct.unpack("<H", boot[11:13])
    reserved, = struct.unpack("<H", boot[14:16])
    per_fat, = struct.unpack("<H", boot[22:24])
    n = per_fat * sector // 2
    fat = [0xFFF8, 0xFFFF] + [0] * (n - 2)
    c = 2
    while c < n - 301:
        if random.random() < 0.3:
            c += random.randint(1, 120)  # a free gap
        elif random.random() < 0.01:
            fat[c] = 0xFFF7
            c += 1
        else:
            chain = list(range(c, c + random.randint(1, 300)))
            for _ in range(len(chain) // 40):  # a few clusters out of order
                a, b = random.randrange(len(chain)), random.randrange(len(chain))
                chain[a], chain[b] = chain[b], chain[a]
            for x, y in zip(chain, chain[1:]):
                fat[x] = y
            fat[chain[-1]] = 0xFFFF
            c += len(chain)
    for copy in range(2):
        f.seek((reserved + copy * per_fat) * sector)
        f.write(struct.pack("<%dH" % n, *fat))
PY

for volume in big busy; do
    "$tool" --picture "$volume.png" "$volume.img"
    python3 "$here/../tests/picture/png_pixels.py" "$volume.png" --ppm "$volume.ppm"
    pnmtopng "$volume.ppm" >"$volume-pnm.png"
    python3 "$here/picture_pixels.py" "$volume.png" "$volume.ppm" "$volume.pgm" "$volume.rgb"
    ./png_writer_limit "$volume.pgm" "$volume.rgb" "$volume-limit.png"
    echo "== $volume.img: bytes of the PNG: tool $(stat -c %s "$volume.png")," \
        "pnmtopng $(stat -c %s "$volume-pnm.png"), minimal writer $(stat -c %s "$volume-limit.png")"
    hyperfine -N --warmup 10 --runs 100 --style basic \
        "$tool --picture t.png $volume.img" \
        ${before:+"$before --picture b.png $volume.img"} \
        "pnmtopng $volume.ppm" \
        "./png_writer_limit $volume.pgm $volume.rgb m.png" 2>/dev/null | grep -v '^ *Range'
done

# mkfs.fat writes both FATs whole (two gigabytes); the holes are dug again after it.
truncate -s 2T largest.img
mkfs.fat -F 32 -s 16 largest.img >/dev/null
fallocate --dig-holes largest.img
echo "== largest.img: $(du -h largest.img | cut -f1) on disk, mkfs.fat -F 32 -s 16 on 2 TiB"
"$tool" --picture l.png largest.img  # a first read fills the page cache with the FAT's holes
for program in "$tool" ${before:+"$before"}; do
    /usr/bin/time -f "$program: %e s, %M KiB peak" "$program" --picture l.png largest.img
done
hyperfine -N --warmup 2 --runs 10 --style basic "$tool --picture l.png largest.img" 2>/dev/null |
    grep -v '^ *Range'

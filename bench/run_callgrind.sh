#!/usr/bin/env bash
# Instructions per FAT entry of the map build and per byte of the export, counted by
# callgrind (which counts the same on every run) on the headless tool, as differences of
# whole runs:
#   build  = (map shown and left) - (the menu only),      per FAT entry of the image
#   export = (map, then S to MAP.TXT) - (map shown and left), per byte of MAP.TXT
# Usage: bench/run_callgrind.sh BINARY IMAGE
# Prints "build_instructions_per_entry N", "export_instructions_per_byte N" and the raw
# counts, one per line, for ./benchmark to read.
set -euo pipefail
binary=$(realpath "$1")
image=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The total instructions of one headless run on `image` with the keys $1.
instructions() {
    local keys="$1"
    rm -f "$work"/MAP.TXT "$work"/callgrind.out
    (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        "$binary" --headless --mount "D=$image" --keys "$keys" >/dev/null 2>"$work/valgrind.log")
    grep -m1 '^summary:' "$work/callgrind.out" | awk '{print $2}'
}

# The entries of the first FAT: sectors per FAT × bytes per sector / 2.
entries=$(python3 -c "
import struct, sys
b = open(sys.argv[1], 'rb').read(512)
print(struct.unpack_from('<H', b, 22)[0] * struct.unpack_from('<H', b, 11)[0] // 2)" "$image")

menu=$(instructions 'X')
map=$(instructions 'F1D<Enter><Esc>X')
export_run=$(instructions 'F1D<Enter><Esc>SMAP.TXT<Enter>X')
bytes=$(stat -c %s "$work/MAP.TXT")

echo "fat_entries $entries"
echo "export_bytes $bytes"
echo "menu_instructions $menu"
echo "map_instructions $map"
echo "export_run_instructions $export_run"
python3 -c "
import sys
menu, map_, exp, entries, size = map(int, sys.argv[1:])
print('build_instructions_per_entry %.2f' % ((map_ - menu) / entries))
print('export_instructions_per_byte %.2f' % ((exp - map_) / size))" \
    "$menu" "$map" "$export_run" "$entries" "$bytes"

#!/usr/bin/env bash
# Writes seed inputs for the fuzzers into DIR/<fuzzer>/, made fresh each time rather than
# kept in git: volumes of our own builder (make-image) and of mkfs.fat, among them the
# broken shapes that the volume reader must survive.
#   scripts/fuzz_seeds.sh DIR MAKE_IMAGE
set -euo pipefail
out="$1"
make_image="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# DIR belongs to this script: what a fuzzer added to it last time goes too.
rm -rf "$out"
fat="$out/fat_volume_fuzzer"
mkdir -p "$fat" "$out/key_decoder_fuzzer" "$out/key_script_fuzzer" "$out/dos_path_fuzzer"

# A fat_volume_fuzzer input: the partition byte, then the image's first LIMIT bytes. The
# cut keeps inputs small enough to mutate quickly; past it, reads fail as on a short copy.
seed() {
    local name="$1" partition="$2" image="$3" limit="${4:-65536}"
    { printf "\\x$(printf %02x "$partition")"; head -c "$limit" "$image"; } >"$fat/$name"
}

printf 'some text\r\n' >"$work/small.txt"
head -c 5000 /dev/zero | tr '\0' 'x' >"$work/big.dat"

# Our builder: each type, then the faults by name. Small clusters and few root entries,
# so that the FAT, the directories and the files all lie in the first 64 KiB.
"$make_image" "$work/fat12.img" --fat12 --sectors 600 --root-entries 16 --fats 1 \
    --label DEMO --dir DOCS --text DOCS/A.TXT=hello --file B.DAT="$work/big.dat" \
    --dir DOCS/SUB --text DOCS/SUB/C.TXT=deep --bad 40 >/dev/null
seed fat12 0 "$work/fat12.img"

fat16=(--fat16 --sectors 4400 --cluster-sectors 1 --root-entries 32 --fats 2)
"$make_image" "$work/fat16.img" "${fat16[@]}" --dir DIR --text DIR/NOTE.TXT=note \
    --file SPLIT.DAT="$work/big.dat@30,31,90,12,13,50,51,52,53,54" --text E.TXT= \
    --text GONE.TXT=old --delete GONE.TXT >/dev/null
seed fat16 0 "$work/fat16.img"

"$make_image" "$work/circular.img" "${fat16[@]}" --file LOOP.DAT="$work/big.dat@20,21,22,23,24,25,26,27,28,29" \
    --fat-entry 25=22 >/dev/null
seed circular_chain 0 "$work/circular.img"
"$make_image" "$work/to_free.img" "${fat16[@]}" --file F.DAT="$work/big.dat" --fat-entry 5=0 >/dev/null
seed chain_to_free_cluster 0 "$work/to_free.img"
# A's one cluster is full (".", ".." and 14 empty files), so the walk reaches its link,
# which leads back to itself.
files=()
for n in $(seq 1 14); do files+=(--text "A/F$n.TXT="); done
"$make_image" "$work/dir_loop.img" "${fat16[@]}" --dir A "${files[@]}" --fat-entry 2=2 >/dev/null
seed directory_chain_loop 0 "$work/dir_loop.img"
seed truncated_in_fat 0 "$work/fat16.img" 3000

"$make_image" "$work/fat32.img" --fat32 --sectors 70000 --reserved 2 --fats 1 \
    --dir D --text D/X.TXT=x --text Y.TXT=y >/dev/null
seed fat32 0 "$work/fat32.img" 300000

"$make_image" "$work/mbr.img" --fat12 --sectors 600 --root-entries 16 --fats 1 \
    --text A.TXT=a --mbr=1 >/dev/null
seed mbr 1 "$work/mbr.img"
"$make_image" "$work/gpt.img" --fat12 --sectors 600 --root-entries 16 --fats 1 \
    --text A.TXT=a --gpt=40 >/dev/null
seed gpt 1 "$work/gpt.img"

# mkfs.fat and mtools: another formatter's idea of the same structures.
if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
    for shape in 12:1024 16:4096; do
        type="${shape%:*}"
        img="$work/mkfs$type.img"
        rm -f "$img"
        mkfs.fat -C -F "$type" -r 32 -s 1 "$img" "${shape#*:}" >/dev/null
        MTOOLS_SKIP_CHECK=1 mmd -i "$img" ::/SUB
        MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/small.txt" ::/README.TXT
        MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/big.dat" ::/SUB/BIG.DAT
        MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/small.txt" "::/Long file name.txt"
        seed "mkfs_fat$type" 0 "$img"
    done
fi

# The other parsers: a few inputs that reach their main paths.
kd="$out/key_decoder_fuzzer"
printf '\x01abc\x1b[A\x1b[15~\x1bOP\x1b[[A\xc3\xa9\x03' >"$kd/keys_utf8"
printf '\x00\x1b\xff\xfe\x1bx\xe9\x1b[1;5A\x7f' >"$kd/keys_latin1"
ks="$out/key_script_fuzzer"
printf 'F1D<Enter><Esc>SMAP.TXT<Enter>X' >"$ks/readme_example"
printf '<<<C-A><f10><S-Tab>\xc3\xa9<Up>' >"$ks/names"
dp="$out/dos_path_fuzzer"
printf '\x02\x01\x03DOCS\\SUB\x02..\\x/./y\\..\\..\\..\x00D:\\A\\B' >"$dp/paths"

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
saved="$out/saved_fat_fuzzer"
volume="$out/volume_map_fuzzer"
options="$out/options_fuzzer"
program="$out/program_fuzzer"
mkdir -p "$saved" "$volume" "$options" "$program"

# A fat_volume_fuzzer input: the partition byte, then the image's first LIMIT bytes. The
# cut keeps inputs small enough to mutate quickly; past it, reads fail as on a short copy.
seed() {
    local name="$1" partition="$2" image="$3" limit="${4:-65536}"
    { printf "\\x$(printf %02x "$partition")"; head -c "$limit" "$image"; } >"$fat/$name"
}

# A volume_map_fuzzer input: the partition byte (80h added pads the image with zeros to
# 1 MiB), the file to HighLight and a LF, then the image's first 64 KiB.
volume_seed() {
    local name="$1" first="$2" highlight="$3" image="$4"
    { printf "\\x$(printf %02x "$first")%s\n" "$highlight"; head -c 65536 "$image"; } >"$volume/$name"
}

# A saved_fat_fuzzer input: the first FAT of IMAGE, as the sibling program saves it.
saved_seed() {
    local name="$1" image="$2"
    local reserved sectors
    reserved=$(od -An -tu2 -j14 -N2 "$image" | tr -d ' ')
    sectors=$(od -An -tu2 -j22 -N2 "$image" | tr -d ' ')
    dd if="$image" of="$saved/$name" bs=512 skip="$reserved" count="$sectors" status=none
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
saved_seed fat16 "$work/fat16.img"
volume_seed fat16 0 'D:\SPLIT.DAT' "$work/fat16.img"
volume_seed fat16_nested 0 'D:\DIR\NOTE.TXT' "$work/fat16.img"
volume_seed fat16_empty_file 0 'D:\E.TXT' "$work/fat16.img"

"$make_image" "$work/circular.img" "${fat16[@]}" --file LOOP.DAT="$work/big.dat@20,21,22,23,24,25,26,27,28,29" \
    --fat-entry 25=22 >/dev/null
seed circular_chain 0 "$work/circular.img"
saved_seed circular_chain "$work/circular.img"
volume_seed circular_chain 0 'D:\LOOP.DAT' "$work/circular.img"
"$make_image" "$work/to_free.img" "${fat16[@]}" --file F.DAT="$work/big.dat" --fat-entry 5=0 >/dev/null
seed chain_to_free_cluster 0 "$work/to_free.img"
volume_seed chain_to_free_cluster 0 'D:\F.DAT' "$work/to_free.img"
# A's one cluster is full (".", ".." and 14 empty files), so the walk reaches its link,
# which leads back to itself.
files=()
for n in $(seq 1 14); do files+=(--text "A/F$n.TXT="); done
"$make_image" "$work/dir_loop.img" "${fat16[@]}" --dir A "${files[@]}" --fat-entry 2=2 >/dev/null
seed directory_chain_loop 0 "$work/dir_loop.img"
volume_seed directory_chain_loop 0 'D:\A\F14.TXT' "$work/dir_loop.img"
seed truncated_in_fat 0 "$work/fat16.img" 3000
head -c 3000 "$work/fat16.img" >"$work/truncated.img"
volume_seed truncated_in_fat 0 'D:\SPLIT.DAT' "$work/truncated.img"

"$make_image" "$work/fat32.img" --fat32 --sectors 70000 --reserved 2 --fats 1 \
    --dir D --text D/X.TXT=x --text Y.TXT=y >/dev/null
seed fat32 0 "$work/fat32.img" 300000
volume_seed fat32 0 'D:\Y.TXT' "$work/fat32.img"

"$make_image" "$work/mbr.img" --fat12 --sectors 600 --root-entries 16 --fats 1 \
    --text A.TXT=a --mbr=1 >/dev/null
seed mbr 1 "$work/mbr.img"
volume_seed mbr 1 'D:\A.TXT' "$work/mbr.img"
"$make_image" "$work/gpt.img" --fat12 --sectors 600 --root-entries 16 --fats 1 \
    --text A.TXT=a --gpt=40 >/dev/null
seed gpt 1 "$work/gpt.img"
volume_seed gpt 1 'D:A.TXT' "$work/gpt.img"
volume_seed fat12 0 'D:\DOCS\A.TXT' "$work/fat12.img"

# A FAT of 500 sectors is 2,000 lines, more than the map store holds; the image padded
# with zeros lets all of it be read.
"$make_image" "$work/overfull.img" --fat16 --sectors 6000 --cluster-sectors 1 --root-entries 32 \
    --fats 1 --fat-sectors 500 --text A.TXT=a >/dev/null
volume_seed store_overfilled $((0x80)) 'D:\A.TXT' "$work/overfull.img"
"$make_image" "$work/demo.img" --demo >/dev/null
volume_seed demo 0 'D:\FRAGMENT.DAT' "$work/demo.img"
saved_seed demo "$work/demo.img"

# check_fuzzer reads the same input as fat_volume_fuzzer: all of those, and the faults that
# only the check names.
check="$out/check_fuzzer"
mkdir -p "$check"
cp "$fat"/* "$check"/
check_seed() {
    local name="$1"
    shift
    "$make_image" "$work/$name.img" "${fat16[@]}" "$@" >/dev/null
    { printf '\x00'; head -c 65536 "$work/$name.img"; } >"$check/$name"
}
head -c 1500 /dev/zero | tr '\0' 'y' >"$work/three.dat"
check_seed cross_link --file A.DAT="$work/three.dat@20,21,22" \
    --file B.DAT="$work/three.dat@30,31,32" --fat-entry 22=31
check_seed lost_chain --text A.TXT=a --fat-entry 200=201 --fat-entry 201=0xFFFF
check_seed chain_too_long --file A.DAT="$work/three.dat@40,41,42" --fat-entry 42=43 \
    --fat-entry 43=0xFFFF
check_seed reserved_and_out_of_range --file A.DAT="$work/three.dat@50,51,52" \
    --fat-entry 51=1 --fat-entry 60=0xFFEE --dir D --text D/N.TXT=n --fat-entry 3=0
# The second FAT disagrees with the first at entry 50.
check_seed copies_differ --file A.DAT="$work/three.dat@50,51,52"
reserved=$(od -An -tu2 -j14 -N2 "$work/copies_differ.img" | tr -d ' ')
per_fat=$(od -An -tu2 -j22 -N2 "$work/copies_differ.img" | tr -d ' ')
printf '\x34\x12' | dd of="$check/copies_differ" bs=1 conv=notrunc status=none \
    seek=$((1 + (reserved + per_fat) * 512 + 2 * 50))

# explore_fuzzer: check_fuzzer's images, each with keys after it and their count last:
# zoom, moves, the next faults, a find, the file list, a prompt, a resize.
explore="$out/explore_fuzzer"
mkdir -p "$explore"
explore_seed() {  # IMAGE_SEED
    { cat "$1"; printf '+-\x80\x83\x87nnN/a.txt\x89f\x88\x8a\x89g2\x89\xf5\x86?\x8a'; printf "\\x$(printf %x 26)"; } \
        >"$explore/$(basename "$1")"
}
for seed in "$check"/*; do explore_seed "$seed"; done

# owner_report_fuzzer reads the same images as check_fuzzer, and deleted_fuzzer starts
# from them too.
mkdir -p "$out/owner_report_fuzzer" "$out/deleted_fuzzer"
cp "$check"/* "$out/owner_report_fuzzer"/
cp "$check"/* "$out/deleted_fuzzer"/

# compare_fuzzer: each of those images as A, then a trailer that makes B: patches of 4
# bytes (a 24-bit offset, a byte to XOR there) and their count. One seed of each has none
# (the two the same); the other XORs a byte in each of the FAT, the root and the data.
compare="$out/compare_fuzzer"
mkdir -p "$compare"
for seed_file in "$check"/*; do
    name="$(basename "$seed_file")"
    { tail -c +2 "$seed_file"; printf '\x00'; } >"$compare/${name}_same"
    {
        tail -c +2 "$seed_file"
        printf '\x10\x02\x00\x01\x00\x44\x00\x80\x00\x20\x00\x5a\x03'
    } >"$compare/${name}_patched"
done

# owner_input_fuzzer: byte 0 even for a LIST (words ended by 00h), odd for a ddrescue map.
owner="$out/owner_input_fuzzer"
mkdir -p "$owner"
{ printf '\x00'; printf '%s\0' 26 100-200 0 18446744073709551615; } >"$owner/list"
{ printf '\x00'; printf '%s\0' 26 200-100; } >"$owner/list_backwards"
{
    printf '\x01'
    printf '# Mapfile. Created by GNU ddrescue version 1.27\n'
    printf '# current_pos  current_status  current_pass\n0x00120000     +               1\n'
    printf '#      pos        size  status\n0x00000000  0x00100000  +\n'
    printf '0x00100000  0x00000400  -\n0x00100400  0x0001FC00  /\n0x00120000  0x00001000  ?\n'
    printf '0x00121000  0x00000200  *\r\n'
} >"$owner/ddrescue_map"
printf '\x010 ?\n0x0 0x200 ?' >"$owner/ddrescue_map_old"

# Saved files of the lengths that end a line or the store: none, a lone byte, one entry
# past a line, the whole store, and one line more than it holds.
: >"$saved/empty"
printf '\xf8' >"$saved/odd_lone_byte"
head -c 130 /dev/zero | tr '\0' '\377' >"$saved/line_and_one_entry"
head -c $((1638 * 128)) /dev/zero >"$saved/whole_store"
head -c $((1639 * 128)) /dev/zero | tr '\0' '\367' >"$saved/store_overfilled"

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
        volume_seed "mkfs_fat$type" 0 'D:\SUB\BIG.DAT' "$img"
        # deleted_fuzzer: the same volume after deletes, a deleted tree among them, and a
        # new file over part of what was deleted.
        mkdir -p "$out/deleted_fuzzer"
        MTOOLS_SKIP_CHECK=1 mmd -i "$img" ::/SUB/DEEP
        MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/small.txt" "::/SUB/DEEP/Inner long.txt"
        MTOOLS_SKIP_CHECK=1 mdel -i "$img" ::/README.TXT "::/Long file name.txt"
        MTOOLS_SKIP_CHECK=1 mdeltree -i "$img" ::/SUB
        MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/small.txt" ::/NEW.TXT
        { printf '\x00'; head -c 65536 "$img"; } >"$out/deleted_fuzzer/mkfs_fat$type"
    done
fi

# exfat_volume_fuzzer: the small committed exFAT fixture (mkfs.exfat, filled by the FUSE
# driver; scripts/exfat_fixtures.sh), its first 64 KiB, bare and behind an MBR entry of
# type 07h. The larger fixtures put their heap megabytes in, too far for a fuzzer.
exfat="$out/exfat_volume_fuzzer"
mkdir -p "$exfat"
fixtures="$(dirname "$0")/../tests/host/exfat/fixtures"
xz -dc "$fixtures/small.img.xz" >"$work/small_exfat.img"
{ printf '\x00'; head -c 65536 "$work/small_exfat.img"; } >"$exfat/small"
{
    printf '\x01'
    head -c 446 /dev/zero
    # One entry: type 07h from sector 8 on, 2,048 sectors.
    printf '\x00\x00\x00\x00\x07\x00\x00\x00\x08\x00\x00\x00\x00\x08\x00\x00'
    head -c 48 /dev/zero
    printf '\x55\xaa'
    head -c $((7 * 512)) /dev/zero
    head -c 65536 "$work/small_exfat.img"
} >"$exfat/small_in_mbr"
# check_fuzzer checks exFAT too, from the same two.
cp "$exfat/small" "$exfat/small_in_mbr" "$check"/
# explore_fuzzer explores them as well.
explore_seed "$exfat/small"
explore_seed "$exfat/small_in_mbr"
# deleted_fuzzer: those two, and the fixture made to show deleted files (a chain, a run
# without one, one partly overwritten, a deleted directory), all in its first 64 KiB.
xz -dc "$fixtures/deleted.img.xz" >"$work/deleted_exfat.img"
cp "$exfat/small" "$exfat/small_in_mbr" "$out/deleted_fuzzer"/
{ printf '\x00'; head -c 65536 "$work/deleted_exfat.img"; } >"$out/deleted_fuzzer/exfat_deleted"

# compare_fuzzer on exFAT: the small fixture with itself, and the committed before image
# with as many of its differences from the after image (FAT, bitmap, root, then data, in
# the order they lie) as one trailer holds, 255.
xz -dc "$fixtures/compare_before.img.xz" >"$work/compare_before.img"
xz -dc "$fixtures/compare_after.img.xz" >"$work/compare_after.img"
{ head -c 65536 "$work/small_exfat.img"; printf '\x00'; } >"$compare/exfat_small_same"
python3 - "$work/compare_before.img" "$work/compare_after.img" "$compare/exfat_before_after" <<'PY'
import sys
a = open(sys.argv[1], "rb").read()[:65536]
b = open(sys.argv[2], "rb").read()[:65536]
patches = [(i, a[i] ^ b[i]) for i in range(len(a)) if a[i] != b[i]][:255]
with open(sys.argv[3], "wb") as out:
    out.write(a)
    for at, xor in patches:
        out.write(bytes([at & 0xFF, at >> 8 & 0xFF, at >> 16 & 0xFF, xor]))
    out.write(bytes([len(patches)]))
PY

# The other parsers: a few inputs that reach their main paths.
kd="$out/key_decoder_fuzzer"
printf '\x01abc\x1b[A\x1b[15~\x1bOP\x1b[[A\xc3\xa9\x03' >"$kd/keys_utf8"
printf '\x00\x1b\xff\xfe\x1bx\xe9\x1b[1;5A\x7f' >"$kd/keys_latin1"
ks="$out/key_script_fuzzer"
printf 'F1D<Enter><Esc>SMAP.TXT<Enter>X' >"$ks/readme_example"
printf '<<<C-A><f10><S-Tab>\xc3\xa9<Up>' >"$ks/names"
dp="$out/dos_path_fuzzer"
printf '\x02\x01\x03DOCS\\SUB\x02..\\x/./y\\..\\..\\..\x00D:\\A\\B' >"$dp/paths"

# The option parser: "%/" is its scratch folder, which holds "d" (a directory), "i" (an
# image) and "bad" (no volume); arguments end with 00h.
args() { printf '%s\0' "$@"; }
args --mount D=%/i@2 --demo --keys 'F1D<Enter>' --headless --screen s.txt -- a b >"$options/full"
args --mount=e=%/d --keys='<F1><C-A><<' tail words >"$options/equals"
args --mount E=%/i --mount e=%/d >"$options/repeated_letter"
args --mount C=%/d >"$options/drive_c"
args --mount E=%/bad >"$options/no_volume"
args --mount E=%/i@129 >"$options/partition_out_of_range"
args --headless --mount E=%/i --screen %/i >"$options/screen_onto_image"
args --screen s.txt >"$options/screen_without_headless"
args --version --help >"$options/help"
args "$(head -c 200 /dev/zero | tr '\0' w)" >"$options/long_tail"

# The whole program: keys one per byte, 80h and on for the named keys (Enter 80h, Esc 81h,
# Home 85h, PgUp 87h, End 8Ah, PgDn 8Ch, F1 91h); D: is the demo volume, E: a damaged one.
keys() { printf "$@" >"$program/$name"; }
name=readme_example keys 'F1D\r\x8aSMAP.TXT\rX'
name=saved_on_demo keys 'VD:\\DEMOFAT.SAV\r\x8c\x8c\x87\x85\x1bSOUT.TXT\rSOUT.TXT\ryX'
name=highlight_demo keys 'F2D:\\FRAGMENT.DAT\r\r\x8a\x1bSH.TXT\rX'
name=damaged_map keys 'F1E\r\x1bF2E:\\LOOP.DAT\r\r\x1bF2E:\\DIR\\IN.TXT\r\r\x1bX'
name=prompts keys 'F1\r\x1bF1 1\r\x1bF3\x1bV\x08\x08x\x1bIT\x91\x1bST\rX'
name=tail keys '\x8bA:\\NAME.TXTVD:\\\r\x1bX'

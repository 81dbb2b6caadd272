#!/usr/bin/env bash
# bench/check_scaling.sh TOOL [EARLIER_TOOL]: --check side by side with fsck.fat -n on
# FAT32 volumes of 1 M, 4 M and 64 M clusters (mkfs.fat -F 32 -s 1 on sparse files of
# 512 MiB, 2 GiB and 32 GiB), on the 1 M one nine tenths full, and on the 1 M-cluster
# volume of 10,600 files that
# bench/check_bench.cpp makes with mkfs.fat and mtools (build/zv_bench makes it when it is
# missing), and the peak memory of each (GNU time's %M, the median of three runs).
# Prints one Markdown table; EARLIER_TOOL, when given, gets columns of its own.
set -euo pipefail
tool=$(realpath "$1")
earlier=${2:+$(realpath "$2")}
cd "$(dirname "$0")/.."
dir=${TMPDIR:-/tmp}/zv-check-bench
mkdir -p "$dir"

make_volume() {  # NAME SIZE
    [[ -e $dir/$1 ]] && return
    truncate -s "$2" "$dir/$1.building"
    mkfs.fat -F 32 -s 1 "$dir/$1.building" >/dev/null
    mv "$dir/$1.building" "$dir/$1"
}
make_volume fat32-1m.img 512M
make_volume fat32-4m.img 2G
make_volume fat32-64m.img 32G
# The 1 M-cluster volume nine tenths full: 100 files of 4.7 MB, copied in by mcopy.
if [[ ! -e $dir/fat32-1m-full.img ]]; then
    full=$(mktemp -d)
    for i in $(seq -w 1 100); do head -c 4700000 /dev/zero >"$full/F$i.BIN"; done
    truncate -s 512M "$dir/fat32-1m-full.img.building"
    mkfs.fat -F 32 -s 1 "$dir/fat32-1m-full.img.building" >/dev/null
    mcopy -s -i "$dir/fat32-1m-full.img.building" "$full"/* ::/
    rm -rf "$full"
    mv "$dir/fat32-1m-full.img.building" "$dir/fat32-1m-full.img"
fi
files=$dir/fat32-1m-clusters.img
[[ -e $files ]] || build/zv_bench --benchmark_filter='BM_CheckFat32MillionClusters/0' >/dev/null

peak_kib() {  # COMMAND...: the median of three runs' maximum resident set, in KiB
    for _ in 1 2 3; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n |
        sed -n 2p
}
mean_ms() {  # COMMAND: hyperfine's mean, in ms
    local json
    json=$(mktemp)
    hyperfine -N -i --warmup 3 --min-runs 10 --export-json "$json" "$1" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["mean"]*1000))' "$json"
    rm -f "$json"
}

header="| volume | clusters | fsck.fat -n ms | fsck.fat KiB |"
rule="|---|---:|---:|---:|"
[[ -n $earlier ]] && header+=" before ms | before KiB |" && rule+="---:|---:|"
echo "$header after ms | after KiB | after / fsck.fat time | after / fsck.fat memory |"
echo "$rule---:|---:|---:|---:|"
row() {  # LABEL IMAGE OPTIONS
    local label=$1 image=$2 options=$3
    local clusters fsck_ms fsck_kib row_text after_ms after_kib
    clusters=$("$tool" --check "$image" | sed -n 's/.* \([0-9]*\) clusters (.*/\1/p')
    fsck_ms=$(mean_ms "fsck.fat -n $image")
    fsck_kib=$(peak_kib fsck.fat -n "$image")
    row_text="| $label | $clusters | $fsck_ms | $fsck_kib |"
    if [[ -n $earlier ]]; then
        row_text+=" $(mean_ms "$earlier $options $image") | $(peak_kib $earlier $options "$image") |"
    fi
    after_ms=$(mean_ms "$tool $options $image")
    after_kib=$(peak_kib $tool $options "$image")
    echo "$row_text $after_ms | $after_kib | $(python3 -c "print('%.2f' % ($after_ms/$fsck_ms))") | $(python3 -c "print('%.2f' % ($after_kib/$fsck_kib))") |"
}
row "FAT32 1 M, empty, --check" "$dir/fat32-1m.img" --check
row "FAT32 4 M, empty, --check" "$dir/fat32-4m.img" --check
row "FAT32 64 M, empty, --check" "$dir/fat32-64m.img" --check
row "FAT32 1 M, 90 % full, --check" "$dir/fat32-1m-full.img" --check
row "FAT32 1 M, 10,600 files, --check" "$files" --check
row "FAT32 1 M, 10,600 files, --check --json" "$files" "--check --json"

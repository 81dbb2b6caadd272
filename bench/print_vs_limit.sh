#!/usr/bin/env bash
# --print beside the minimal C reader of the same map (bench/limits/fat_reader_limit.c), side
# by side with hyperfine, on sparse FAT32 volumes that mkfs.fat makes with 1 M, 4 M, 64 M and
# about 268 M clusters; then the time to the first line of --print. Both programs write to
# /dev/null, where nothing but their own work counts.
#
#   bench/print_vs_limit.sh [BUILD_DIR] [SIZES...]     (default: build, all four sizes)
#
# The images need the disk that mkfs.fat writes (up to 2 GiB for the largest) until the holes
# are dug back; each is removed at the end.
set -euo pipefail

build=${1:-build}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1M 4M 64M 268M)
tool=$build/zanthorvexillian
limit=$build/fat_reader_limit
for program in "$tool" "$limit"; do
    [[ -x $program ]] || { echo "no $program: build with -DZV_TESTS=ON first" >&2; exit 1; }
done
for needed in hyperfine mkfs.fat fallocate; do
    command -v "$needed" >/dev/null || { echo "needs $needed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-print-limit-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The size of the image and the sectors per cluster that give about that many clusters.
geometry() {
    case $1 in
        1M) echo "512M 1" ;;
        4M) echo "2G 1" ;;
        64M) echo "32G 1" ;;
        268M) echo "2T 16" ;;
        *) echo "unknown size $1 (1M, 4M, 64M or 268M)" >&2; exit 1 ;;
    esac
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "images: sparse files formatted by mkfs.fat (dosfstools $(dpkg-query -W -f '${Version}' dosfstools 2>/dev/null || echo '?'))"
for size in "${sizes[@]}"; do
    read -r bytes per_cluster <<<"$(geometry "$size")"
    image=$work/fat32-$size.img
    truncate -s "$bytes" "$image"
    mkfs.fat -F 32 -s "$per_cluster" "$image" >/dev/null 2>&1
    fallocate --dig-holes "$image"
    cmp -s <("$tool" --print "$image") <("$limit" "$image") ||
        { echo "$size: --print and the minimal reader differ" >&2; exit 1; }
    clusters=$("$tool" --check "$image" | sed -n 's/.* \([0-9]*\) clusters (.*/\1/p')
    echo
    echo "== FAT32, $clusters clusters, $bytes image, $(du -h "$image" | cut -f1) on disk"
    hyperfine --style basic --shell=none --warmup 2 --runs 10 \
        -n "fat_reader_limit" "'$limit' '$image'" \
        -n "zanthorvexillian --print" "'$tool' --print '$image'"
    hyperfine --style basic --warmup 2 --runs 20 \
        -n "zanthorvexillian --print | head -n 1" "'$tool' --print '$image' | head -n 1"
    rm -f "$image"
done

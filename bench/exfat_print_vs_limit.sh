#!/usr/bin/env bash
# exFAT's --print beside the minimal C reader of its FAT and bitmap
# (bench/limits/exfat_reader_limit.c), side by side with hyperfine, on the benchmark volumes
# that `scripts/exfat_fixtures.sh --bench VOLUME_DIR` makes (64 GiB with 10,000 files, and
# 266 M clusters); then the peak memory of --print, --output, --picture and
# --highlight, and the time to the first line of --print. Both programs write to /dev/null,
# where nothing but their own work counts.
#
#   bench/exfat_print_vs_limit.sh [BUILD_DIR] VOLUME_DIR
#
# The minimal reader walks no directory, so on a volume whose files have no FAT chain (as
# the FUSE driver writes them) its map differs where those files lie: the script says
# whether the two agree, and times the same reading of the FAT and the bitmap either way.
set -euo pipefail

build=build
[[ $# -ge 2 ]] && { build=$1; shift; }
volumes=${1:?usage: bench/exfat_print_vs_limit.sh [BUILD_DIR] VOLUME_DIR}
tool=$build/zanthorvexillian
limit=$build/exfat_reader_limit
for program in "$tool" "$limit"; do
    [[ -x $program ]] || { echo "no $program: build with -DZV_TESTS=ON first" >&2; exit 1; }
done
for needed in hyperfine /usr/bin/time dump.exfat; do
    command -v "$needed" >/dev/null || { echo "needs $needed" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zv-exfat-print-XXXXXX")
trap 'rm -rf "$work"' EXIT

# GNU time's maximum resident set size of a run, in MiB.
peak_mib() {
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
found=0
for image in "$volumes"/exfat-64g.img "$volumes"/exfat-266m.img; do
    [[ -f $image ]] || continue
    found=1
    clusters=$(dump.exfat "$image" 2>/dev/null | sed -n 's/^Cluster Count:\s*//p')
    echo
    echo "== $(basename "$image"): $clusters clusters, $(du -h --apparent-size "$image" | cut -f1) image, $(du -h "$image" | cut -f1) on disk"
    if cmp -s <("$tool" --print "$image") <("$limit" "$image"); then
        echo "exfat_reader_limit's output is --print's, byte for byte"
    else
        echo "exfat_reader_limit's output differs from --print's (files without a FAT chain)"
    fi
    hyperfine --style basic --shell=none --warmup 2 --runs 10 \
        -n "exfat_reader_limit" "'$limit' '$image'" \
        -n "zanthorvexillian --print" "'$tool' --print '$image'"
    hyperfine --style basic --warmup 2 --runs 20 \
        -n "zanthorvexillian --print | head -n 1" "'$tool' --print '$image' | head -n 1"
    echo "peak memory, MiB: exfat_reader_limit $(peak_mib "$limit" "$image")," \
        "--print $(peak_mib "$tool" --print "$image")," \
        "--output $(peak_mib "$tool" --print "$image" --output "$work/map.txt")," \
        "--picture $(peak_mib "$tool" --picture "$work/map.png" "$image")," \
        "--print --highlight / $(peak_mib "$tool" --print "$image" --highlight /)"
done
[[ $found -eq 1 ]] || { echo "no exfat-64g.img or exfat-266m.img in $volumes" >&2; exit 1; }

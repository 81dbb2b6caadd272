#!/usr/bin/env bash
# bench/exfat_check_vs_fsck.sh TOOL [IMAGE]: --check side by side with fsck.exfat -n on the
# 64 GiB sparse exFAT volume of 10,000 files that `scripts/exfat_fixtures.sh --bench DIR`
# makes (as root: it needs a loop device and /dev/fuse; IMAGE defaults to
# $TMPDIR/zv-exfat-bench/exfat-64g.img, made when missing). Prints the mean times from
# hyperfine and the peak memory of each (GNU time's %M, the median of three runs), as
# one Markdown table.
set -euo pipefail
tool=$(realpath "$1")
cd "$(dirname "$0")/.."
image=${2:-${TMPDIR:-/tmp}/zv-exfat-bench/exfat-64g.img}
if [[ ! -e $image ]]; then
    mkdir -p "$(dirname "$image")"
    scripts/exfat_fixtures.sh --bench "$(dirname "$image")" >/dev/null
    [[ -e $image ]] || image="$(dirname "$image")/exfat-64g.img"
fi

peak_kib() {  # COMMAND...: the median peak resident size of three runs, in KiB
    for _ in 1 2 3; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 2p
}
results=$(mktemp)
trap 'rm -f "$results"' EXIT
mean_ms() {  # COMMAND: hyperfine's mean, in milliseconds
    hyperfine -N -w 3 -r 20 --export-json "$results" "$1" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["mean"]*1000))' "$results"
}

echo "| Command | Mean time (ms) | Peak memory (KiB) |"
echo "|---|---:|---:|"
echo "| fsck.exfat -n | $(mean_ms "fsck.exfat -n $image") | $(peak_kib fsck.exfat -n "$image") |"
echo "| --check | $(mean_ms "$tool --check $image --quiet") | $(peak_kib "$tool" --check "$image" --quiet) |"
echo "| --check --json | $(mean_ms "$tool --check $image --quiet --json") | $(peak_kib "$tool" --check "$image" --quiet --json) |"
echo "| --owner of 10 clusters | $(mean_ms "$tool --owner $image 2-11 --quiet") | $(peak_kib "$tool" --owner "$image" 2-11 --quiet) |"

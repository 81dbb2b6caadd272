#!/usr/bin/env bash
# bench/exfat_check_vs_fsck.sh [--before BEFORE_TOOL] TOOL [IMAGE]: --check side by side with
# fsck.exfat -n on the 64 GiB sparse exFAT volume of 10,000 files that
# `scripts/exfat_fixtures.sh --bench DIR` makes (as root: it needs a loop device and
# /dev/fuse; IMAGE defaults to $TMPDIR/zv-exfat-bench/exfat-64g.img, made when missing).
# Prints the mean and median times from hyperfine, every command of a row in one run, and
# the peak memory of each (GNU time's %M, the median of five runs), as one Markdown table;
# with --before, BEFORE_TOOL's figures stand beside TOOL's.
set -euo pipefail
before=""
if [[ ${1:-} == --before ]]; then
    before=$(realpath "$2")
    shift 2
fi
tool=$(realpath "$1")
cd "$(dirname "$0")/.."
image=${2:-${TMPDIR:-/tmp}/zv-exfat-bench/exfat-64g.img}
if [[ ! -e $image ]]; then
    mkdir -p "$(dirname "$image")"
    scripts/exfat_fixtures.sh --bench "$(dirname "$image")" >/dev/null
    [[ -e $image ]] || image="$(dirname "$image")/exfat-64g.img"
fi

peak_kib() {  # COMMAND...: the median peak resident size of five runs, in KiB
    for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 3p
}
results=$(mktemp)
trap 'rm -f "$results"' EXIT
# COMMAND...: hyperfine's mean and median of each, in milliseconds, as "mean / median" cells
times_ms() {
    hyperfine -N -w 3 -r 30 --export-json "$results" "$@" >/dev/null 2>&1
    python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%.1f / %.1f" % (r["mean"] * 1000, r["median"] * 1000))' "$results"
}

# ROW ARGS...: one row of the table, fsck.exfat -n first when ROW is "fsck"
row() {
    local name=$1
    shift
    local commands=() tools=()
    [[ -n $before ]] && tools+=("$before")
    tools+=("$tool")
    for t in "${tools[@]}"; do commands+=("$t $* --quiet"); done
    [[ $name == --check ]] && commands=("fsck.exfat -n $image" "${commands[@]}")
    mapfile -t cells < <(times_ms "${commands[@]}")
    local line="| $name"
    local i=0
    [[ $name == --check ]] && { line+=" | ${cells[0]} ms, $(peak_kib fsck.exfat -n "$image") KiB"; i=1; } || line+=" | "
    for t in "${tools[@]}"; do
        # shellcheck disable=SC2086 # the job's words
        line+=" | ${cells[i]} ms, $(peak_kib "$t" "$@" --quiet) KiB"
        i=$((i + 1))
    done
    echo "$line |"
}

header="| Command | fsck.exfat -n"
[[ -n $before ]] && header+=" | Before"
header+=" | After |"
echo "$header"
echo "|---|---:|$([[ -n $before ]] && echo -n "---:|")---:|"
row --check --check "$image"
row "--check --json" --check "$image" --json
row "--owner of 10 clusters" --owner "$image" 2-11

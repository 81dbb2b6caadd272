#!/usr/bin/env bash
# Writes cmake/batch_code_order.txt, the order in which the linker lays out the functions
# that the batch jobs run (the top CMakeLists.txt says why), from native runs of TOOL under
# gdb (scripts/code_order_trace.py) on a floppy and a 2 GiB FAT16 volume that
# bench/volumes.py makes, and on the exFAT fixture tests/host/exfat/fixtures/main.img.xz.
# The functions that the three checks run come first, since the check's peak memory is the
# figure held against fsck.fat's on small volumes; then every other job's. Within each
# group the functions that more jobs run come first, then in the order first run.
# Run it again when the batch jobs have changed much; a stale list only costs memory.
#
#   scripts/code_order.sh TOOL
set -euo pipefail
cd "$(dirname "$0")/.."
tool="$(realpath "$1")"
source scripts/packages.sh
ensure_packages gdb binutils python3 dosfstools mtools util-linux
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 bench/volumes.py "$work" floppy fat16_2g >/dev/null 2>&1
floppy="$work/floppy.img"
fat16="$work/fat16_2g.img"
exfat="$work/exfat.img"
xz -dc tests/host/exfat/fixtures/main.img.xz >"$exfat"
jobs=(
    "--check $floppy"
    "--check $fat16"
    "--check --json $floppy"
    "--print $floppy"
    "--print $fat16 --output $work/map.txt"
    "--print $floppy --highlight FRAG.BIN"
    "--print $floppy --mark-faults"
    "--picture $work/map.png $floppy"
    "--owner $floppy 0-40 2800-2900"
    "--owner $floppy --sectors 0-80 --json"
    "--check $exfat"
    "--check --json $exfat"
    "--print $exfat"
    "--owner $exfat 2-40"
)
n=0
for job in "${jobs[@]}"; do
    echo "tracing --quiet $job" >&2
    # shellcheck disable=SC2086 # each job is words
    ZV_CODE_ORDER_HITS="$work/hits.$((++n))" gdb -q -batch -x scripts/code_order_trace.py \
        --args "$tool" --quiet $job >/dev/null 2>"$work/gdb.log" || {
        cat "$work/gdb.log" >&2
        exit 1
    }
done
python3 - "$work" >cmake/batch_code_order.txt <<'PY'
import collections, glob, sys
runs = sorted(glob.glob(sys.argv[1] + "/hits.*"), key=lambda f: int(f.rsplit(".", 1)[1]))
count, first = collections.Counter(), {}
for k, run in enumerate(runs):
    for position, name in enumerate(dict.fromkeys(open(run).read().split())):
        count[name] += 1
        first.setdefault(name, (k, position))
checks = 3  # the first three jobs
print("\n".join(sorted(count, key=lambda name: (first[name][0] >= checks, -count[name], first[name]))))
PY
echo "cmake/batch_code_order.txt: $(wc -l <cmake/batch_code_order.txt) functions" >&2

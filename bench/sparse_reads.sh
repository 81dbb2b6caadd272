#!/usr/bin/env bash
# The batch commands on sparse and non-sparse volumes, two builds side by side in one
# hyperfine run each, and whether the two give the same bytes (standard output, the picture
# and the exit status). Reads the volumes only; writes into SCRATCH alone.
#
#   bench/sparse_reads.sh BEFORE AFTER VOLUMES EXFAT_DIR SCRATCH [ROUNDS]
#
# Each command is timed in ROUNDS rounds (3 unless given) of one hyperfine run of 5 runs
# of each build, so that a change of the machine's load falls on both; the median is that
# of all the runs of a build.
# BEFORE and AFTER are the two programs; VOLUMES the folder of `./benchmark scale`'s
# volumes (fat32_64m.img, fat32_268m.img, check_1m.img, fat16_2g.img, floppy.img);
# EXFAT_DIR the one of `scripts/exfat_fixtures.sh --bench` (exfat-64g.img, exfat-266m.img).
set -euo pipefail

if (($# < 5)); then
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
before=$1 after=$2 volumes=$3 exfat=$4 scratch=$5 rounds=${6:-3}
mkdir -p "$scratch"
# A copy of the floppy with every block written, so that no read meets a hole.
full_floppy="$scratch/floppy-full.img"
cp --sparse=never "$volumes/floppy.img" "$full_floppy"

# name|arguments, with PNG standing for the picture's file.
cases=(
    "check 64m|--check $volumes/fat32_64m.img"
    "print 64m|--print $volumes/fat32_64m.img"
    "picture 64m|--picture PNG $volumes/fat32_64m.img"
    "check 268m|--check $volumes/fat32_268m.img"
    "print 268m|--print $volumes/fat32_268m.img"
    "picture 268m|--picture PNG $volumes/fat32_268m.img"
    "compare 64m 64m|--compare $volumes/fat32_64m.img $volumes/fat32_64m.img"
    "compare 64m 1m|--compare $volumes/fat32_64m.img $volumes/check_1m.img"
    "compare 1m 1m|--compare $volumes/check_1m.img $volumes/check_1m.img"
    "exfat check 64g|--check $exfat/exfat-64g.img"
    "exfat check 266m|--check $exfat/exfat-266m.img"
    "exfat compare 64g 64g|--compare $exfat/exfat-64g.img $exfat/exfat-64g.img"
    "check floppy full|--check $full_floppy"
    "print floppy full|--print $full_floppy"
    "compare floppy full|--compare $full_floppy $full_floppy"
    "check fat16 2g|--check $volumes/fat16_2g.img"
    "print fat16 2g|--print $volumes/fat16_2g.img"
)

printf '%-22s %9s %9s %6s %8s %8s  %s\n' command "before" "after" ratio "sys bef" "sys aft" \
    "same output"
for entry in "${cases[@]}"; do
    name=${entry%%|*} args=${entry#*|}
    tag=${name// /_}
    before_args=${args//PNG/$scratch/$tag.before.png}
    after_args=${args//PNG/$scratch/$tag.after.png}
    # Any status is the command's answer here (1 for volumes that do not agree, 4 for faults).
    for ((round = 1; round <= rounds; ++round)); do
        hyperfine -N -i --warmup 1 --runs 5 --style none --export-json "$scratch/$tag.$round.json" \
            "$before $before_args" "$after $after_args" >/dev/null 2>&1
    done
    same=yes
    set +e
    # Words split as hyperfine splits them: no path here holds a blank.
    read -ra before_words <<<"$before_args"
    read -ra after_words <<<"$after_args"
    "$before" "${before_words[@]}" >"$scratch/$tag.before.out" 2>"$scratch/$tag.before.err"
    before_status=$?
    "$after" "${after_words[@]}" >"$scratch/$tag.after.out" 2>"$scratch/$tag.after.err"
    after_status=$?
    set -e
    cmp -s "$scratch/$tag.before.out" "$scratch/$tag.after.out" || same="no (stdout)"
    cmp -s "$scratch/$tag.before.err" "$scratch/$tag.after.err" || same="no (stderr)"
    ((before_status == after_status)) || same="no (status $before_status, $after_status)"
    if [[ $args == *PNG* ]]; then
        cmp -s "$scratch/$tag.before.png" "$scratch/$tag.after.png" || same="no (picture)"
    fi
    python3 - "$name" "$same (status $after_status)" "$scratch/$tag".*.json <<'EOF'
import json, statistics, sys
times, system = [[], []], [[], []]
for path in sys.argv[3:]:
    for side, result in enumerate(json.load(open(path))["results"]):
        times[side] += result["times"]
        system[side].append(result["system"])
b, a = (statistics.median(t) * 1000 for t in times)
sb, sa = (statistics.mean(s) * 1000 for s in system)
print(f"{sys.argv[1]:<22} {b:9.1f} {a:9.1f} {a / b:6.2f} {sb:8.1f} {sa:8.1f}  {sys.argv[2]}")
EOF
done

#!/usr/bin/env bash
# The explorer's first screen from two builds and fsck.fat -n, side by side on the FAT32
# volumes of bench/volumes.py (made once into FOLDER and kept): each round runs the two
# builds' zv-explore and fsck.fat one after another on each volume, so that the three meet
# the same load, and the table gives each one's median over the rounds, with the peak
# memory that /usr/bin/time reports. ZV_BENCH_MAX_CLUSTERS=N leaves out the volumes of
# more than N clusters.
#
#   bench/explore_before_after.sh BEFORE_BUILD AFTER_BUILD FOLDER [ROUNDS]
set -euo pipefail
usage="usage: explore_before_after.sh BEFORE_BUILD AFTER_BUILD FOLDER [ROUNDS]"
before=${1:?$usage}
after=${2:?$usage}
folder=${3:?$usage}
rounds=${4:-5}
here=$(dirname "$0")
# shellcheck source=bench/explore_volumes.sh
source "$here/explore_volumes.sh"
mapfile -t names < <(explore_volumes "$folder" fat32_4m fat32_64m fat32_268m)
times=$(mktemp)
figures=$(mktemp)
trap 'rm -f "$times" "$figures"' EXIT
for _ in $(seq "$rounds"); do
    for name in "${names[@]}"; do
        image="$folder/$name.img"
        for side in before after; do
            build=$before
            [ "$side" = after ] && build=$after
            explore=$( { /usr/bin/time -f '%M' "$build/zv-explore" "$image" 1; } 2>&1)
            echo "$name $side $(head -1 <<<"$explore" | python3 -c \
                'import json, sys; print(json.load(sys.stdin)["first_screen_s"])') \
                $(tail -1 <<<"$explore")" >>"$figures"
        done
        # fsck.fat -n gives 1 where it would change something, and may die on the largest
        # volume; its time counts all the same.
        /usr/bin/time -o "$times" -f '%e %M' fsck.fat -n "$image" >/dev/null 2>&1 || true
        echo "$name fsck $(tail -1 "$times")" >>"$figures"
    done
done
python3 - "$figures" "${names[@]}" <<'PY'
import collections, statistics, sys
seconds, kib = collections.defaultdict(list), collections.defaultdict(list)
with open(sys.argv[1]) as f:
    for line in f:
        name, side, s, k = line.split()
        seconds[name, side].append(float(s))
        kib[name, side].append(int(k))
print(f"{'volume':<12} {'fsck s':>8} {'before s':>9} {'after s':>8} {'before x':>9} "
      f"{'after x':>8} {'MiB before':>11} {'MiB after':>10} {'fsck MiB':>9}")
for name in sys.argv[2:]:
    s = {side: statistics.median(seconds[name, side]) for side in ("fsck", "before", "after")}
    m = {side: statistics.median(kib[name, side]) / 1024 for side in ("fsck", "before", "after")}
    print(f"{name:<12} {s['fsck']:>8.2f} {s['before']:>9.3f} {s['after']:>8.3f} "
          f"{s['before'] / s['fsck']:>9.2f} {s['after'] / s['fsck']:>8.2f} "
          f"{m['before']:>11.1f} {m['after']:>10.1f} {m['fsck']:>9.1f}")
PY

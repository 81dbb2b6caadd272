#!/usr/bin/env bash
# The explorer's first screen, its moves and its memory beside fsck.fat -n, on the FAT32
# volumes of bench/volumes.py (made once into FOLDER and kept): zv-explore builds what the
# first screen needs (the check, the owner index, the map's blocks) and times each kind of
# key from the key to the screen drawn; /usr/bin/time gives each run's peak memory.
# ZV_BENCH_MAX_CLUSTERS=N leaves out the volumes of more than N clusters.
#
#   bench/explore_vs_fsck.sh BUILD FOLDER
set -euo pipefail
build=${1:?usage: explore_vs_fsck.sh BUILD FOLDER}
folder=${2:?usage: explore_vs_fsck.sh BUILD FOLDER}
here=$(dirname "$0")
limit=${ZV_BENCH_MAX_CLUSTERS:-999999999999}
printf '%-12s %12s %10s %10s %10s %10s %9s %9s %8s %8s\n' volume clusters "first s" "fsck s" \
    "ratio" "MiB" "fsck MiB" "move ms" "find ms" "Tab ms"
for name in fat32_4m fat32_64m fat32_268m; do
    case $name in
        fat32_4m) nominal=4000000 ;;
        fat32_64m) nominal=64000000 ;;
        fat32_268m) nominal=268000000 ;;
    esac
    [ "$nominal" -le "$limit" ] || continue
    python3 "$here/volumes.py" "$folder" "$name" >/dev/null
    image="$folder/$name.img"
    explore=$( { /usr/bin/time -f '%M' "$build/zv-explore" "$image" 200; } 2>&1)
    # fsck.fat -n gives 1 where it would change something; its time counts all the same.
    fsck=$( { /usr/bin/time -f '%e %M' fsck.fat -n "$image" >/dev/null || true; } 2>&1 | tail -1)
    python3 - "$name" "$explore" "$fsck" <<'PY'
import json, sys
name, explore, fsck = sys.argv[1:]
lines = explore.strip().splitlines()
figures, peak = json.loads(lines[0]), int(lines[-1])
fsck_s, fsck_kib = (float(x) for x in fsck.split())
move = max(figures[k] for k in figures if k.endswith("_max_ms"))
print(f"{name:<12} {figures['entries'] - 2:>12,} {figures['first_screen_s']:>10.2f} "
      f"{fsck_s:>10.2f} {figures['first_screen_s'] / fsck_s:>10.2f} {peak / 1024:>10.1f} "
      f"{fsck_kib / 1024:>9.1f} {move:>9.3f} {figures['find_ms']:>8.3f} {figures['list_ms']:>8.3f}")
PY
done

#!/usr/bin/env bash
# The explorer's first screen, its moves and its memory beside fsck.fat -n, on the FAT32
# volumes of bench/volumes.py (made once into FOLDER and kept): zv-explore builds what the
# first screen needs (the check, the owner index, the map's blocks) and times each kind of
# key from the key to the screen drawn; /usr/bin/time gives each run's peak memory. A
# second table gives `/` on the last file that the walk met (by name, 8.3 name and path),
# the slowest next match, Tab and the slowest key in the file list, with the memory again
# as a share of fsck.fat's.
# ZV_BENCH_MAX_CLUSTERS=N leaves out the volumes of more than N clusters.
#
# With --exfat DIR it times instead the exFAT volumes that `scripts/exfat_fixtures.sh
# --bench DIR` made (as root) beside fsck.exfat -n: each whole run, zv-explore's own time
# to its first screen, and the peak memory, the median of RUNS (7) runs that take turns, so
# that a change in the machine's load falls on every column alike; the ratios are to
# fsck.exfat -n's whole run. With --before, a second build's zv-explore stands beside BUILD's.
#
#   bench/explore_vs_fsck.sh BUILD FOLDER
#   bench/explore_vs_fsck.sh --exfat DIR [--before BEFORE_BUILD] BUILD
set -euo pipefail
here=$(dirname "$0")
if [[ ${1:-} == --exfat ]]; then
    exfat=${2:?usage: explore_vs_fsck.sh --exfat DIR [--before BEFORE_BUILD] BUILD}
    shift 2
    before=""
    if [[ ${1:-} == --before ]]; then
        before=$2
        shift 2
    fi
    build=${1:?usage: explore_vs_fsck.sh --exfat DIR [--before BEFORE_BUILD] BUILD}
    exec python3 - "$exfat" "$build" "$before" "${RUNS:-7}" <<'PY'
import json, os, statistics, subprocess, sys, time
folder, build, before, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def run(command):
    """Wall seconds, peak KiB and, for zv-explore, its seconds to the first screen."""
    started = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - started
    # fsck.exfat -n ends with 1 where it would change something; its time counts alike.
    first = seconds
    if command[0].endswith("zv-explore"):
        first = json.loads(done.stdout.splitlines()[0])["first_screen_s"]
    return seconds, first, int(done.stderr.strip().splitlines()[-1])

tools = [("fsck.exfat -n", lambda image: ["fsck.exfat", "-n", image])]
if before:
    tools.append(("before", lambda image: [f"{before}/zv-explore", image, "1"]))
tools.append(("after", lambda image: [f"{build}/zv-explore", image, "1"]))
print("run: the whole process; first: zv-explore's own start to its first screen drawn")
print(f"{'volume':<12} {'clusters':>12} {'':<14} {'run ms':>18} {'first ms':>18} {'peak KiB':>18}")
for name in ("exfat-64g", "exfat-266m"):
    image = os.path.join(folder, name + ".img")
    if not os.path.exists(image):
        continue
    figures = {tool: [] for tool, _ in tools}
    for _ in range(runs):
        for tool, command in tools:
            figures[tool].append(run(command(image)))
    with open(image, "rb") as f:
        f.seek(92)
        clusters = int.from_bytes(f.read(4), "little")  # ClusterCount
    medians = {t: [statistics.median(r[i] for r in figures[t]) for i in range(3)] for t in figures}
    fsck = medians["fsck.exfat -n"]
    for tool, _ in tools:
        cells = []
        for i, scale in ((0, 1000), (1, 1000), (2, 1)):
            value = medians[tool][i]
            text = f"{value * scale:,.1f}" if scale == 1000 else f"{value:,.0f}"
            if tool != "fsck.exfat -n":
                text += f" ({value / fsck[i if i != 1 else 0]:.2f} x)"
            cells.append(text)
        label = f"{name:<12} {clusters:>12,}" if tool == tools[0][0] else " " * 25
        print(f"{label} {tool:<14} {cells[0]:>18} {cells[1]:>18} {cells[2]:>18}")
PY
fi
build=${1:?usage: explore_vs_fsck.sh BUILD FOLDER}
folder=${2:?usage: explore_vs_fsck.sh BUILD FOLDER}
runs=$(mktemp)
trap 'rm -f "$runs"' EXIT
# shellcheck source=bench/explore_volumes.sh
source "$here/explore_volumes.sh"
for name in $(explore_volumes "$folder" files_1m fat32_4m fat32_64m fat32_268m); do
    image="$folder/$name.img"
    explore=$( { /usr/bin/time -f '%M' "$build/zv-explore" "$image" 200; } 2>&1)
    # fsck.fat -n gives 1 where it would change something; its time counts all the same.
    fsck=$( { /usr/bin/time -f '%e %M' fsck.fat -n "$image" >/dev/null || true; } 2>&1 | tail -1)
    printf '%s\t%s\t%s\n' "$name" "$(echo "$explore" | head -1)" \
        "$(echo "$explore" | tail -1) $fsck" >>"$runs"
done
python3 - "$runs" <<'PY'
import json, sys
rows = []
for line in open(sys.argv[1]):
    name, figures, rest = line.rstrip("\n").split("\t")
    peak, fsck_s, fsck_kib = rest.split()
    rows.append((name, json.loads(figures), int(peak), float(fsck_s), int(fsck_kib)))
print(f"{'volume':<12} {'clusters':>12} {'first s':>10} {'fsck s':>10} {'ratio':>10} "
      f"{'MiB':>10} {'fsck MiB':>9} {'move ms':>9} {'find ms':>8} {'Tab ms':>8}")
for name, f, peak, fsck_s, fsck_kib in rows:
    move = max(f[k] for k in f if k.endswith("_max_ms"))
    print(f"{name:<12} {f['entries'] - 2:>12,} {f['first_screen_s']:>10.2f} {fsck_s:>10.2f} "
          f"{f['first_screen_s'] / fsck_s:>10.2f} {peak / 1024:>10.1f} {fsck_kib / 1024:>9.1f} "
          f"{move:>9.3f} {f['find_path_ms']:>8.3f} {f['tab_ms']:>8.3f}")
print()
print(f"{'volume':<12} {'entries':>10} {'name ms':>8} {'8.3 ms':>8} {'path ms':>8} "
      f"{'next ms':>8} {'Tab ms':>8} {'list ms':>8} {'MiB':>8} {'x fsck':>7}")
for name, f, peak, fsck_s, fsck_kib in rows:
    print(f"{name:<12} {f['files']:>10,} {f['find_name_ms']:>8.3f} {f['find_short_ms']:>8.3f} "
          f"{f['find_path_ms']:>8.3f} {f['next_max_ms']:>8.3f} {f['tab_ms']:>8.3f} "
          f"{f['list_max_ms']:>8.3f} {peak / 1024:>8.1f} {peak / fsck_kib:>7.2f}")
PY

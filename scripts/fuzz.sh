#!/usr/bin/env bash
# Builds the fuzzers of fuzz/ with clang++ and libFuzzer into build-fuzz/ and runs
# each one for SECONDS (default 60) from fresh seeds; new inputs collect in
# build-fuzz/fuzz-corpus/<fuzzer>/ and are kept for the next run.
#   scripts/fuzz.sh [--long] [-j JOBS] [SECONDS] [FUZZER...]   e.g. scripts/fuzz.sh 300 fat_volume_fuzzer
# --long runs every fuzzer for an hour (unless SECONDS says otherwise) and keeps each one's
# corpus in fuzz-corpus/<fuzzer>/ at the top of the tree, which git ignores and a fresh
# build leaves alone, so that long sessions build on each other: faults that take minutes
# to reach are missed by short runs from fresh seeds.
# JOBS fuzzers run at once (default 1, or FUZZ_JOBS); each takes one core.
# A crash, hang or sanitizer report stops that fuzzer and leaves its input in
# build-fuzz/fuzz-findings/; the script then exits with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${FUZZ_JOBS:-1}"
default_seconds=60
corpora=build-fuzz/fuzz-corpus
if [ "${1:-}" = "--long" ]; then
    default_seconds=3600
    corpora=fuzz-corpus
    shift
fi
if [ "${1:-}" = "-j" ]; then
    jobs="${2:?-j needs a number}"
    shift 2
fi
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: JOBS must be a positive number" >&2; exit 2; }
seconds="${1:-$default_seconds}"
shift || true
fuzzers=("$@")
if [ ${#fuzzers[@]} -eq 0 ]; then
    for source in fuzz/*_fuzzer.cpp; do fuzzers+=("$(basename "$source" .cpp)"); done
fi

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
dir=build-fuzz
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DZV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target make-image "${fuzzers[@]}"

seeds="$dir/fuzz-seeds"
rm -rf "$seeds"
scripts/fuzz_seeds.sh "$seeds" "$dir/make-image"

# One fuzzer's session; its log is build-fuzz/<fuzzer>.log.
run_one() {
    local fuzzer="$1"
    local corpus="$corpora/$fuzzer"
    local findings="$dir/fuzz-findings/$fuzzer"
    mkdir -p "$corpus" "$findings"
    if ! "$dir/$fuzzer" "$corpus" "$seeds/$fuzzer" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
        2>"$dir/$fuzzer.log"; then
        echo "$fuzzer found a problem; see $dir/$fuzzer.log and $findings/" >&2
        return 1
    fi
}

status=0
pids=()
names=()
for fuzzer in "${fuzzers[@]}"; do
    echo "== $fuzzer: $seconds s"
    run_one "$fuzzer" &
    pids+=($!)
    names+=("$fuzzer")
    # Wait for the oldest session whenever JOBS of them run.
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for fuzzer in "${names[@]}"; do
    echo "-- $fuzzer"
    grep -E '^(Done|stat::number_of_executed_units)' "$dir/$fuzzer.log" || true
done
exit "$status"

#!/usr/bin/env bash
# Builds the fuzzers of fuzz/ with clang++ and libFuzzer into build-fuzz/ and runs
# each one for SECONDS (default 60) from fresh seeds; new inputs collect in
# build-fuzz/fuzz-corpus/<fuzzer>/ and are kept for the next run.
#   scripts/fuzz.sh [SECONDS] [FUZZER...]     e.g. scripts/fuzz.sh 300 fat_volume_fuzzer
# A crash, hang or sanitizer report stops that fuzzer and leaves its input in
# build-fuzz/fuzz-findings/; the script then exits with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(fat_volume_fuzzer key_decoder_fuzzer dos_path_fuzzer key_script_fuzzer)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang libclang-rt-dev)" >&2; exit 1; }
dir=build-fuzz
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DZV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target make-image "${fuzzers[@]}"

seeds="$dir/fuzz-seeds"
rm -rf "$seeds"
scripts/fuzz_seeds.sh "$seeds" "$dir/make-image"

status=0
for fuzzer in "${fuzzers[@]}"; do
    corpus="$dir/fuzz-corpus/$fuzzer"
    findings="$dir/fuzz-findings/$fuzzer"
    mkdir -p "$corpus" "$findings"
    echo "== $fuzzer: $seconds s"
    if ! "$dir/$fuzzer" "$corpus" "$seeds/$fuzzer" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
        2>"$dir/$fuzzer.log"; then
        echo "$fuzzer found a problem; see $dir/$fuzzer.log and $findings/" >&2
        status=1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$dir/$fuzzer.log" || true
done
exit "$status"

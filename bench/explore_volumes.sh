# shellcheck shell=bash
# Sourced by the explorer's bench scripts: `explore_volumes FOLDER NAME...` makes each of the
# volumes of bench/volumes.py named (once, into FOLDER) that has at most
# ZV_BENCH_MAX_CLUSTERS clusters, and prints its name, one a line.
explore_volumes() {
    local folder=$1 limit=${ZV_BENCH_MAX_CLUSTERS:-999999999999} name nominal
    shift
    for name in "$@"; do
        case $name in
            files_1m) nominal=2100000 ;;
            fat32_4m) nominal=4000000 ;;
            fat32_64m) nominal=64000000 ;;
            fat32_268m) nominal=268000000 ;;
            *) nominal=0 ;;
        esac
        [ "$nominal" -le "$limit" ] || continue
        python3 "$(dirname "${BASH_SOURCE[0]}")/volumes.py" "$folder" "$name" >/dev/null
        echo "$name"
    done
}

#!/usr/bin/env bash
# Fails, naming them, where tracked .cpp and .h files are not as clang-format writes them
# with the committed .clang-format. Outside a git checkout it checks every such file that
# is not in a build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check_format.sh: no clang-format" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list() { git ls-files -z -- '*.cpp' '*.h'; }
else
    list() { find . -name 'build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi
found=$(mktemp)
trap 'rm -f "$found"' EXIT
# Batches of files, four clang-format runs at once. A run that fails without naming a file
# that it would change stops the check (xargs stops at status 255).
list | xargs -0 -r -n 40 -P 4 sh -c '
    out=$(clang-format --dry-run -Werror "$@" 2>&1) && exit 0
    names=$(printf "%s\n" "$out" |
        sed -n "s/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p")
    if [ -z "$names" ]; then printf "%s\n" "$out" >&2; exit 255; fi
    printf "%s\n" "$names"
' check_format >"$found"
mapfile -t unformatted < <(sort -u "$found")
if [ ${#unformatted[@]} -ne 0 ]; then
    echo "These files are not formatted with .clang-format:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "Format them with:" >&2
    echo "  clang-format -i ${unformatted[*]}" >&2
    exit 1
fi

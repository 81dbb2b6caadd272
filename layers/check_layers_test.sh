#!/usr/bin/env bash
# The layer check refuses each kind of forbidden use, on a scratch copy of the tree:
#   check_layers_test.sh CHECKER SOURCE_ROOT
set -uo pipefail
checker="$1"
source_root="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zv-layers-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0

fresh_copy() {
    rm -rf "$scratch/tree"
    mkdir -p "$scratch/tree"
    (cd "$source_root" && git ls-files -co --exclude-standard -z | grep -zv '^build' |
        xargs -0 cp --parents -t "$scratch/tree" 2>/dev/null)
}

# expect_refusal WHAT TEXT: the check fails and names TEXT.
expect_refusal() {
    local output status
    output="$(python3 "$checker" "$scratch/tree" 2>&1)"
    status=$?
    if [ "$status" -ne 1 ] || ! grep -qF -- "$2" <<<"$output"; then
        echo "FAIL: $1: status $status, output: $output" >&2
        failures=$((failures + 1))
    fi
}

fresh_copy
if ! python3 "$checker" "$scratch/tree"; then
    echo "FAIL: the untouched copy is refused" >&2
    failures=$((failures + 1))
fi

# A core file that reaches into the host.
fresh_copy
sed -i '1i #include "host/dos/mounts.h"' "$scratch/tree/mapping/map_builder.cpp"
expect_refusal "core includes host" 'mapping may not include "host/dos/mounts.h"'

# A lower layer that includes a higher one.
fresh_copy
sed -i '1i #include "shell/program.h"' "$scratch/tree/console/keyboard.cpp"
expect_refusal "console includes shell" 'console may not include "shell/program.h"'

# A path around the check.
fresh_copy
sed -i '1i #include "../host/fat/fat_volume.h"' "$scratch/tree/view/map_export.cpp"
expect_refusal "include with .." 'is not written from the root of the tree'

# A link that the table does not allow.
fresh_copy
sed -i 's/DEPENDS console/DEPENDS host_dos console/' "$scratch/tree/shell/CMakeLists.txt"
expect_refusal "shell links host_dos" 'shell may not link host_dos'

# A source folder that the table does not know.
fresh_copy
mkdir -p "$scratch/tree/extra" && echo '#include "host/linux/options.h"' >"$scratch/tree/extra/x.cpp"
expect_refusal "unknown folder" 'extra/x.cpp: lies in no folder of the layer table'

# The map and the picture take the clusters to mark from batch/, never from the check.
fresh_copy
sed -i '1i #include "check/volume_check.h"' "$scratch/tree/map_text/batch_map.cpp"
expect_refusal "map_text includes check" 'map_text may not include "check/volume_check.h"'
fresh_copy
sed -i 's/DEPENDS map_text/DEPENDS check map_text/' "$scratch/tree/picture/CMakeLists.txt"
expect_refusal "picture links check" 'picture may not link check'

[ "$failures" -eq 0 ] && echo "the layer check refused every forbidden use"
exit $((failures > 0))

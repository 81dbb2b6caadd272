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

# The host reaches past the seam into the rest of console/, by an include or a link.
fresh_copy
sed -i '1i #include "console/keyboard.h"' "$scratch/tree/host/fat/fat_volume.cpp"
expect_refusal "host includes console" 'host/fat may not include "console/keyboard.h"'
fresh_copy
sed -i 's/DEPENDS console_seam/DEPENDS console/' "$scratch/tree/host/fat/CMakeLists.txt"
expect_refusal "host links console" 'host/fat may not link console'

# The seam leans on the console it lies in.
fresh_copy
sed -i '1i #include "console/screen_writer.h"' "$scratch/tree/console/pc_screen.cpp"
expect_refusal "seam includes console" 'seam may not include "console/screen_writer.h"'

# The seam's library leaves out one of its files, which the console's would then take.
fresh_copy
sed -i 's/SOURCES pc_screen.cpp bios_keys.cpp/SOURCES pc_screen.cpp/' \
    "$scratch/tree/console/CMakeLists.txt"
expect_refusal "seam library short of a file" 'the SOURCES of console_seam are not the .cpp files'

# A table that would let the host reach the core, even through another host folder.
fresh_copy
sed 's|"host/cp437": \[\]|"host/cp437": ["texts"]|' "$checker" >"$scratch/checker.py"
output="$(python3 "$scratch/checker.py" "$scratch/tree" 2>&1)"
if ! grep -qF 'the layer table lets host/dos reach texts' <<<"$output"; then
    echo "FAIL: host reaches the core through the table: $output" >&2
    failures=$((failures + 1))
fi

# A source folder that the table does not know.
fresh_copy
mkdir -p "$scratch/tree/extra" && echo '#include "host/linux/options.h"' >"$scratch/tree/extra/x.cpp"
expect_refusal "unknown folder" 'extra/x.cpp: lies in no folder of the layer table'

[ "$failures" -eq 0 ] && echo "the layer check refused every forbidden use"
exit $((failures > 0))

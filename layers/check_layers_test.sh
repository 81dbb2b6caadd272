#!/usr/bin/env bash
# The layer check refuses each kind of forbidden use, on a scratch copy of the tree that is a
# git work tree of its own, as a clone is:
#   check_layers_test.sh CHECKER SOURCE_ROOT
set -uo pipefail
checker="$1"
source_root="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zv-layers-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
tree="$scratch/tree"

mkdir -p "$scratch/pristine"
(cd "$source_root" && git ls-files -co --exclude-standard -z |
    xargs -0 cp --parents -t "$scratch/pristine" 2>/dev/null)
git -C "$scratch/pristine" -c init.defaultBranch=scratch init -q &&
    git -C "$scratch/pristine" add -A

fresh_copy() {
    rm -rf "$tree"
    cp -a "$scratch/pristine" "$tree"
}

# prepend FILE TEXT: TEXT becomes the first line(s) of FILE, which may be new.
prepend() {
    local file="$tree/$1"
    mkdir -p "$(dirname "$file")"
    { printf '%s\n' "$2"; cat "$file" 2>/dev/null || true; } >"$file.new" && mv "$file.new" "$file"
}

# expect_refusal WHAT TEXT: the check fails and names TEXT.
expect_refusal() {
    local output status
    output="$(python3 "$checker" "$tree" 2>&1)"
    status=$?
    if [ "$status" -ne 1 ] || ! grep -qF -- "$2" <<<"$output"; then
        echo "FAIL: $1: status $status, output: $output" >&2
        failures=$((failures + 1))
    fi
}

# expect_pass WHAT: the check passes.
expect_pass() {
    local output
    if ! output="$(python3 "$checker" "$tree" 2>&1)"; then
        echo "FAIL: $1 is refused: $output" >&2
        failures=$((failures + 1))
    fi
}

# refuses WHAT FILE LINES TEXT: with LINES put first in FILE, the check names TEXT.
refuses() {
    fresh_copy
    prepend "$2" "$3"
    expect_refusal "$1" "$4"
}

fresh_copy
expect_pass "the untouched copy"

# Includes of the tree that a folder may not use, however they are written.
refuses "core includes host" mapping/map_builder.cpp '#include "host/dos/mounts.h"' \
    'mapping/map_builder.cpp:1: mapping may not include "host/dos/mounts.h"'
refuses "console includes shell" console/keyboard.cpp '#include "shell/program.h"' \
    'console may not include "shell/program.h"'
refuses "include with .." view/map_export.cpp '#include "../host/fat/fat_volume.h"' \
    'is not written from the root of the tree'
refuses "core includes host in <>" mapping/map_builder.cpp '#include <host/fat/fat_volume.h>' \
    'mapping may not include <host/fat/fat_volume.h> (host/fat is not below it)'
refuses "include through a macro" view/map_export.cpp \
    $'#define ZV_VOLUME "host/fat/fat_volume.h"\n#include ZV_VOLUME' \
    'view/map_export.cpp:2: include through a macro (ZV_VOLUME)'
refuses "include_next" console/keyboard.cpp '#include_next <string>' \
    'console/keyboard.cpp:1: #include_next reaches past'
refuses "include split by a backslash" mapping/map_builder.cpp \
    $'#include \\\n    "host/dos/mounts.h"' 'map_builder.cpp:1: mapping may not include'
refuses "include split by a backslash, CR LF" mapping/map_builder.cpp \
    $'#include \\\r\n    "host/dos/mounts.h"\r' 'map_builder.cpp:1: mapping may not include'
refuses "comment inside the directive" mapping/map_builder.cpp \
    '#/**/include "host/dos/mounts.h"' 'map_builder.cpp:1: mapping may not include'
refuses "digraph directive" mapping/map_builder.cpp '%:include "host/dos/mounts.h"' \
    'map_builder.cpp:1: mapping may not include'
refuses "include after a string that holds /*" mapping/map_builder.cpp \
    $'static const char* kOpen = "/*";\n#include "host/dos/mounts.h"' \
    'map_builder.cpp:2: mapping may not include'

# Headers of every ending, and a file of any ending once the tree includes it.
for ending in inc hh ipp hxx tcc c; do
    refuses "a .$ending file" "mapping/table.$ending" '#include "host/dos/mounts.h"' \
        "mapping/table.$ending:1: mapping may not include \"host/dos/mounts.h\""
done
fresh_copy
prepend mapping/cluster_table.def '#include "host/dos/mounts.h"'
prepend mapping/map_builder.cpp '#include "mapping/cluster_table.def"'
expect_refusal "an included .def file" \
    'mapping/cluster_table.def:1: mapping may not include "host/dos/mounts.h"'

# System headers: the core takes the C++ standard library alone; the other rooms take any,
# but each restricted family only where it belongs.
refuses "curses in the core" mapping/map_builder.cpp '#include <curses.h>' \
    'mapping may not include <curses.h>: the core includes the C++ standard library alone'
refuses "POSIX in the core" console/keyboard.cpp '#include <unistd.h>' \
    'console may not include <unistd.h>: the core'
refuses "a C header in the core" texts/menu_texts.h '#include <stdio.h>' \
    'texts may not include <stdio.h>: the core'
refuses "ncurses outside the terminal" host/linux/options.cpp '#include <ncursesw/curses.h>' \
    'host/linux may not include <ncursesw/curses.h> (ncurses belongs to host/terminal'
refuses "term.h in the fake machine" tests/support/fake_machine.cpp '#include <term.h>' \
    'tests/support may not include <term.h> (ncurses belongs to'
refuses "png.h outside the picture" host/fat/fat_volume.cpp '#include <png.h>' \
    'host/fat may not include <png.h> (libpng belongs to picture)'
refuses "dlfcn outside the picture" host/linux/options.cpp '#include <dlfcn.h>' \
    'host/linux may not include <dlfcn.h> (dlfcn belongs to picture)'
refuses "nlohmann outside the report" host/files/output_file.cpp \
    '#include <nlohmann/json.hpp>' 'host/files may not include <nlohmann/json.hpp>'
refuses "GoogleTest in the tool" host/dos/mounts.cpp '#include <gtest/gtest.h>' \
    'host/dos may not include <gtest/gtest.h> (GoogleTest belongs to tests)'

# Links that the table does not allow, wherever the CMake files make them.
fresh_copy
sed -i 's/DEPENDS console/DEPENDS host_dos console/' "$tree/shell/CMakeLists.txt"
expect_refusal "shell links host_dos" 'shell may not link host_dos'
fresh_copy
echo 'target_link_libraries(mapping PUBLIC host_dos)' >>"$tree/mapping/CMakeLists.txt"
expect_refusal "a link after the library call" \
    'mapping/CMakeLists.txt:2: mapping may not link host_dos (host/dos is not directly below it)'
fresh_copy
printf 'target_link_libraries(\n  view # the drives\n  PRIVATE host_dos)\n' \
    >>"$tree/app/CMakeLists.txt"
expect_refusal "a link from another folder" 'view may not link host_dos'
fresh_copy
echo 'target_link_libraries(map_form PRIVATE ${CMAKE_DL_LIBS})' >>"$tree/map_form/CMakeLists.txt"
expect_refusal "an outside library" 'map_form links ${CMAKE_DL_LIBS}, which is no folder'
fresh_copy
echo 'add_dependencies(console shell)' >>"$tree/console/CMakeLists.txt"
expect_refusal "an order dependency upwards" 'console may not link shell'
fresh_copy
printf 'set(library mapping)\ntarget_link_libraries(${library} PUBLIC host_dos)\n' \
    >>"$tree/mapping/CMakeLists.txt"
expect_refusal "a target written with a variable" \
    'mapping/CMakeLists.txt:3: target_link_libraries(${library} ...) names its target with'
fresh_copy
echo 'link_libraries(host_dos)' >>"$tree/mapping/CMakeLists.txt"
expect_refusal "a link of every target" 'mapping/CMakeLists.txt:2: link_libraries links'
fresh_copy
echo '# target_link_libraries(mapping PUBLIC host_dos)' >>"$tree/mapping/CMakeLists.txt"
expect_pass "a link in a comment"

# A table that lets the core use the host.
fresh_copy
sed 's|^    "mapping": \[|    "mapping": ["host/dos", |' "$checker" >"$scratch/check_layers.py"
output="$(python3 "$scratch/check_layers.py" "$tree" 2>&1)"
if ! grep -qF 'the core folder mapping may use host/dos, which is outside the core' \
    <<<"$output"; then
    echo "FAIL: a core row with host/dos: $output" >&2
    failures=$((failures + 1))
fi

# Build rules that bring code in around the include check.
fresh_copy
echo 'target_sources(mapping PRIVATE ${PROJECT_SOURCE_DIR}/host/dos/mounts.cpp)' \
    >>"$tree/mapping/CMakeLists.txt"
expect_refusal "a source of another folder" \
    'mapping takes the source ${PROJECT_SOURCE_DIR}/host/dos/mounts.cpp, which is not a file'
fresh_copy
echo 'target_compile_options(view PRIVATE -include host/dos/mounts.h)' \
    >>"$tree/view/CMakeLists.txt"
expect_refusal "a header forced by an option" 'view/CMakeLists.txt:2: -include includes a header'
fresh_copy
echo 'target_precompile_headers(shell PRIVATE <curses.h>)' >>"$tree/shell/CMakeLists.txt"
expect_refusal "a precompiled header" 'target_precompile_headers includes a header'
fresh_copy
ln -s ../host/dos "$tree/mapping/dos"
prepend mapping/map_builder.cpp '#include "mapping/dos/mounts.h"'
expect_refusal "a folder linked in" 'mapping/dos: is a symbolic link'

# Source files that no folder of the table holds, whatever the folder's name: git decides
# what is part of the tree, or, outside git, every folder but a build tree.
refuses "unknown folder" extra/x.cpp '#include "host/linux/options.h"' \
    'extra/x.cpp: lies in no folder of the layer table'
refuses "a folder named build..." buildtools/x.cpp '#include "host/linux/options.h"' \
    'buildtools/x.cpp: lies in no folder of the layer table'
fresh_copy
prepend build-aux/x.cpp '#include "host/linux/options.h"'
git -C "$tree" add -f build-aux/x.cpp
expect_refusal "an ignored folder that git tracks" 'build-aux/x.cpp: lies in no folder'
fresh_copy
rm -rf "$tree/.git"
prepend build-out/CMakeCache.txt '# a build tree'
prepend build-out/generated.cpp '#include <curses.h>'
expect_pass "a build tree outside git"
prepend buildtools/x.cpp '#include "host/linux/options.h"'
expect_refusal "a folder named build... outside git" 'buildtools/x.cpp: lies in no folder'

# The host reaches past the seam into the rest of console/, by an include or a link.
refuses "host includes console" host/fat/fat_volume.cpp '#include "console/keyboard.h"' \
    'host/fat may not include "console/keyboard.h"'
fresh_copy
sed -i 's/DEPENDS console_seam/DEPENDS console/' "$tree/host/fat/CMakeLists.txt"
expect_refusal "host links console" 'host/fat may not link console'

# The seam leans on the console it lies in, or on more than the standard library.
refuses "seam includes console" console/pc_screen.cpp '#include "console/screen_writer.h"' \
    'seam may not include "console/screen_writer.h"'
refuses "POSIX in the seam" console/bios_keys.cpp '#include <unistd.h>' \
    'seam may not include <unistd.h>: the core'

# The seam's library leaves out one of its files, which the console's would then take.
fresh_copy
sed -i 's/SOURCES pc_screen.cpp bios_keys.cpp/SOURCES pc_screen.cpp/' "$tree/console/CMakeLists.txt"
expect_refusal "seam library short of a file" 'the SOURCES of console_seam are not the .cpp files'

# A table that would let the host reach the core, even through another host folder.
fresh_copy
sed 's|"host/cp437": \[\]|"host/cp437": ["texts"]|' "$checker" >"$scratch/check_layers.py"
output="$(python3 "$scratch/check_layers.py" "$tree" 2>&1)"
if ! grep -qF 'the layer table lets host/dos reach texts' <<<"$output"; then
    echo "FAIL: host reaches the core through the table: $output" >&2
    failures=$((failures + 1))
fi

# The map and the picture take the clusters to mark from batch/, never from the check.
fresh_copy
sed -i '1i #include "check/volume_check.h"' "$scratch/tree/map_text/batch_map.cpp"
expect_refusal "map_text includes check" 'map_text may not include "check/volume_check.h"'
fresh_copy
sed -i 's/DEPENDS map_text/DEPENDS check map_text/' "$scratch/tree/picture/CMakeLists.txt"
expect_refusal "picture links check" 'picture may not link check'

[ "$failures" -eq 0 ] && echo "the layer check refused every forbidden use"
exit $((failures > 0))

#!/usr/bin/env bash
# Makes doc/viewer.png, the README's picture: the map viewer with a HighLight on the demo
# volume, captured headless as video memory and rendered by ansilove (Debian: ansilove).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v ansilove >/dev/null || { echo "readme_picture.sh: needs ansilove (apt-get install ansilove)" >&2; exit 1; }
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-run --target zanthorvexillian >/dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The keys run out in the viewer, so the run ends with status 3 and leaves its screen.
(cd "$scratch" && "$OLDPWD/build-run/zanthorvexillian" --headless --demo \
    --screen viewer.bin --keys 'F2d:\fragment.dat<Enter><Enter>') || [ $? -eq 3 ]
ansilove -c 80 "$scratch/viewer.bin" -o doc/viewer.png >/dev/null
echo "wrote doc/viewer.png"

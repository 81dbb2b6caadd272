#!/usr/bin/env bash
# --explore in a real terminal, on volumes that mkfs.fat makes and mtools fills. What each
# screen should show is worked out by explore_expect.py from the image's own bytes.
set -u
BIN=${1:?usage: explore_test.sh PATH-TO-BINARY}
HERE=$(dirname "$0")
source "$HERE/lib.sh"
e2e_init explore
expect() { python3 "$HERE/explore_expect.py" "$@"; }

# expect_map IMAGE K TOP [LIT] [FAULTS]: the map rows of a window of $COLUMNS_ x $ROWS_
# against the oracle's.
COLUMNS_=80 ROWS_=25
expect_map() {
    local image=$1 k=$2 top=$3 lit=${4:--} faults=${5:--} row=1 line
    while IFS= read -r line; do
        e2e_expect_row "$row" "$line" || return 1
        row=$((row + 1))
    done < <(expect rows "$image" "$COLUMNS_" "$ROWS_" "$k" "$top" "$lit" "$faults")
}

# Zooms in to one entry a cell from zoom K.
zoom_in_from() {
    local k=$1
    while [ "$k" -gt 0 ]; do
        e2e_send +
        k=$((k - 1))
        e2e_wait_text "1 cell = $((1 << k)) cluster" || return 1
    done
}

# --- A damaged FAT16 volume -----------------------------------------------------------
# A.TXT of 3 clusters, B.TXT of 2 whose last links into A.TXT's second (a cross-link of
# two clusters), a lost chain of two, a reserved value, a bad cluster alone among free
# ones, and a file with a long name.
img="$E2E_DIR/damaged.img"
mkfs.fat -C -F 16 -s 1 -S 512 -n DAMAGED "$img" 8192 >/dev/null
head -c 1500 /dev/zero >"$E2E_DIR/a"
head -c 1000 /dev/zero >"$E2E_DIR/b"
mcopy -i "$img" "$E2E_DIR/a" ::A.TXT
mcopy -i "$img" "$E2E_DIR/b" ::B.TXT
mcopy -i "$img" "$E2E_DIR/a" "::A long file name.txt"
IFS=, read -r -a A <<<"$(expect chain "$img" A.TXT)"
IFS=, read -r -a B <<<"$(expect chain "$img" B.TXT)"
IFS=, read -r -a LONG <<<"$(expect chain "$img" ALONGF~1.TXT)"
expect patch "$img" "${B[1]}" "${A[1]}"
expect patch "$img" 12000 12001
expect patch "$img" 12001 65535
expect patch "$img" 13000 1
expect patch "$img" 10000 65527
faults="${A[1]},${A[2]},12000,12001,13000"

e2e_start_recorded 80 25 "$BIN" --explore "$img"
k=$(expect zoom "$img" 80 25)
e2e_wait_text "1 cell = $((1 << k)) clusters" || e2e_finish
e2e_expect_row 0 "DAMAGED  FAT16  $(expect clusters "$img") clusters of 512 bytes  1 cell = $((1 << k)) clusters"
# The bad cluster stands alone among free ones in its cell, and shows.
expect_map "$img" "$k" 0 - "$faults"
e2e_expect_eq "the bad cluster's cell" "B" "$(e2e_row $((10000 / (64 << k) + 1)) | cut -c$((6 + 10000 % (64 << k) / (1 << k) + 1)))"
e2e_expect_eq "status line at the start" "clusters 0-$(((1 << k) - 1))  cluster 0  FFF8h reserved entry" "$(e2e_row 24)"

# The mouse: reports asked for in SGR form; a click on row 2, column 11 of the cells
# selects that cell, and the wheel scrolls.
e2e_wait_format "mouse reports asked for" '#{mouse_sgr_flag}' 1
width=$(expect rows "$img" 80 25 "$k" 0 | awk 'NF { width = length($1) } END { print width }')
e2e_send_text $'\e[<0;'"$((width + 1 + 10 + 1))"$';3M\e[<0;'"$((width + 1 + 10 + 1))"$';3m'
clicked=$(((64 + 10) << k))
e2e_wait_text "clusters $clicked-$((clicked + (1 << k) - 1))  cluster $clicked  " || e2e_finish
e2e_send Home

# Zoom 1, then to the cross-link: its two owners.
zoom_in_from "$k"
expect_map "$img" 0 0 - "$faults"
e2e_send g
e2e_send_text "${A[1]}"
e2e_send Enter
value=$(expect value "$img" "${A[1]}")
status="cluster ${A[1]}  $value link to ${A[2]}  /A.TXT, place 2, bytes 512-1023; /B.TXT, place 3, past its size  cross-link"
e2e_wait_text "cluster ${A[1]}  " || e2e_finish
e2e_expect_row 24 "${status:0:80}"
e2e_send Enter
e2e_wait_text "Details" && e2e_expect_row 6 " Held by /B.TXT, place 3, past its size"
e2e_send Escape

# n through every fault, in the order of their first clusters.
e2e_send Home
for cluster in "${A[1]}" 12000 13000; do
    e2e_send n
    e2e_wait_text "cluster $cluster  " || e2e_finish
done
e2e_send n
e2e_wait_text "no further fault"
e2e_send N
e2e_wait_text "cluster 12000  $(expect value "$img" 12000) link to 12001  lost chain at 12000  lost chain"

# / on the long name: its whole chain highlighted, the cursor on its first cluster.
e2e_send /
e2e_send_text "a LONG file NAME.txt"
e2e_send Enter
e2e_wait_text "/A long file name.txt, place 1, bytes 0-511" || e2e_finish
e2e_expect_eq "the cursor's cluster" "cluster ${LONG[0]}" "$(e2e_row 24 | cut -d' ' -f1-2)"
expect_map "$img" 0 0 "$(IFS=,; echo "${LONG[*]}")" "$faults"
e2e_send f
e2e_wait_text "no further fragment"

# Resize: the notice under 80 × 25, the map again once it fits.
e2e_resize 70 20
e2e_wait_text "70" && e2e_wait_text "enlarge the pane"
e2e_resize 80 25
e2e_wait_text "DAMAGED  FAT16" || e2e_finish
expect_map "$img" 0 0 "$(IFS=,; echo "${LONG[*]}")" "$faults"

e2e_send q
e2e_expect_eq "status after q" 0 "$(e2e_wait_exit)"
e2e_expect_eq "terminal modes restored" "$(cat "$E2E_DIR/stty.before")" "$(cat "$E2E_DIR/stty.after")"

# --- The whole window: a larger one holds more cells a row and more rows ----------------
COLUMNS_=150 ROWS_=40
e2e_start 150 40 "$BIN" --explore "$img"
k=$(expect zoom "$img" 150 40)
e2e_wait_text "1 cell = $((1 << k)) cluster" || e2e_finish
expect_map "$img" "$k" 0 - "$faults"
e2e_expect_eq "the status line on the last row" "clusters 0-$(((1 << k) - 1))  cluster 0  FFF8h reserved entry" "$(e2e_row 39)"
e2e_resize 100 30
COLUMNS_=100 ROWS_=30
e2e_wait_text "cluster 0  FFF8h" || e2e_finish
sleep 0.2
expect_map "$img" "$k" 0 - "$faults"
e2e_expect_eq "the status line after the resize" "clusters 0-$(((1 << k) - 1))  cluster 0  FFF8h reserved entry" "$(e2e_row 29)"
e2e_send q
e2e_expect_eq "status after q in a large window" 0 "$(e2e_wait_exit)"
COLUMNS_=80 ROWS_=25
k=$(expect zoom "$img" 80 25)

# --- Colours, and NO_COLOR ------------------------------------------------------------
expect_style() {
    local actual
    actual=$(e2e_capture -e | python3 "$HERE/cell_styles.py" "$1" "$2")
    e2e_expect_eq "style of row $1, column $2: $4" "$3" "$actual"
}
e2e_start 80 25 "$BIN" --explore "$img"
e2e_wait_text "DAMAGED" || e2e_finish
e2e_send +
e2e_send +
e2e_send +
e2e_send +
e2e_wait_text "1 cell = 1 cluster " || e2e_finish
# Row 1: "    0 SS" then the chains: free clusters bright white on black, as the PC's map.
expect_style 1 6 "38;5;83 48;5;19 S" "reserved"
expect_style 2 30 "38;5;231 48;5;16 0" "free"
e2e_send C-c
e2e_expect_eq "status after Ctrl+C" 130 "$(e2e_wait_exit)"

e2e_start 80 25 env NO_COLOR=1 "$BIN" --explore "$img"
e2e_wait_text "DAMAGED" || e2e_finish
# No colour at all: the SGR codes of colours other than the defaults never come.
colours=$(e2e_capture -e | python3 -c '
import re, sys
codes = [int(c) for p in re.findall(r"\x1b\[([0-9;]*)m", sys.stdin.read()) for c in p.split(";") if c]
print(sorted({c for c in codes if 30 <= c <= 38 or 40 <= c <= 48 or 90 <= c <= 107}))')
e2e_expect_eq "NO_COLOR: colour codes" "[]" "$colours"
# A light background (the status line's) in reverse video; bright characters bold.
expect_style 24 0 "39 49 reverse c" "the status line"
expect_style 1 6 "39 49 bold !" "a fault's cell"
e2e_send Escape
e2e_expect_eq "status after Esc" 0 "$(e2e_wait_exit)"

# --- A signal ends it with 128 + the signal, the terminal restored ------------------------
e2e_start_recorded 80 25 "$BIN" --explore "$img"
e2e_wait_text "DAMAGED" || e2e_finish
kill -TERM "$(cat "$E2E_DIR/pid")"
e2e_expect_eq "status after SIGTERM" 143 "$(e2e_wait_exit)"
e2e_expect_eq "terminal modes restored after SIGTERM" "$(cat "$E2E_DIR/stty.before")" \
    "$(cat "$E2E_DIR/stty.after")"

# --- Ctrl+Z stops it as a shell job; fg brings the screen back whole ---------------------
e2e_start 80 25 env PS1='sh> ' bash --norc --noprofile -i
e2e_wait_text "sh> "
e2e_send_text "stty -g >before; $(printf '%q' "$BIN") --explore $(printf '%q' "$img")"
e2e_send Enter
e2e_wait_text "DAMAGED" || e2e_finish
e2e_wait_format "mouse reports asked for" '#{mouse_sgr_flag}' 1
e2e_send C-z
e2e_wait_text "Stopped"
e2e_wait_format "no mouse reports while stopped" '#{mouse_sgr_flag}' 0
e2e_send_text 'stty -g >stopped; fg'
e2e_send Enter
e2e_wait_text "DAMAGED" || e2e_finish
e2e_wait_format "mouse reports again after fg" '#{mouse_sgr_flag}' 1
expect_map "$img" "$k" 0 - "$faults"
e2e_send q
e2e_wait_text "sh> "
e2e_wait_format "no mouse reports after q" '#{mouse_sgr_flag}' 0
e2e_send_text 'echo "status $?"; stty -g >after'
e2e_send Enter
e2e_wait_text "status 0"
e2e_expect_eq "stty -g while stopped" "$(cat "$E2E_DIR/before")" "$(cat "$E2E_DIR/stopped")"
e2e_expect_eq "stty -g after q" "$(cat "$E2E_DIR/before")" "$(cat "$E2E_DIR/after")"

# --- Refusals before anything is drawn ------------------------------------------------
e2e_start 200 25 "$BIN" --explore "$E2E_DIR/missing.img"
e2e_expect_eq "status for a missing SOURCE" 1 "$(e2e_wait_exit)"
e2e_expect_eq "its one line" "zanthorvexillian: $E2E_DIR/missing.img: No such file or directory" \
    "$(e2e_row 0 | sed 's/: cannot open.*: /: /')"
e2e_start 200 25 "$BIN" --explore "$img" --highlight NOSUCH.TXT
e2e_expect_eq "status for a --highlight that names nothing" 1 "$(e2e_wait_exit)"
e2e_expect_row 0 "zanthorvexillian: $img: --highlight NOSUCH.TXT: not found"
status=0
"$BIN" --explore --demo --json </dev/null >/dev/null 2>&1 || status=$?
e2e_expect_eq "status for a batch-only option" 2 "$status"

# --- exFAT: the map from what The Sleuth Kit lists ---------------------------------------
ex="$E2E_DIR/exfat.img"
xz -dc "$HERE/../host/exfat/fixtures/small.img.xz" >"$ex"
k=$(expect zoom "exfat:$ex" 80 25)
e2e_start 80 25 "$BIN" --explore "$ex"
e2e_wait_text "exFAT  $(expect clusters "exfat:$ex") clusters of " || e2e_finish
e2e_wait_text "1 cell = $((1 << k)) cluster" || e2e_finish
expect_map "exfat:$ex" "$k" 0
IFS=, read -r -a PIECES <<<"$(expect exfat-clusters "exfat:$ex" /dir/pieces.bin)"
e2e_send /
e2e_send_text "DIR/PIECES.BIN"
e2e_send Enter
e2e_wait_text "  cluster ${PIECES[0]}  " || e2e_finish
zoom_in_from "$k"
e2e_expect_eq "the found file on the status line" 1 \
    "$(e2e_row 24 | grep -c "^cluster ${PIECES[0]}  .*  /dir/pieces.bin, place 1, bytes 0-")"
expect_map "exfat:$ex" 0 0 "$(IFS=,; echo "${PIECES[*]}")"
e2e_send q
e2e_expect_eq "status after q on exFAT" 0 "$(e2e_wait_exit)"

# --- FAT32 of 4 Mi clusters -----------------------------------------------------------
big="$E2E_DIR/fat32.img"
mkfs.fat -C -F 32 -s 1 -S 512 -n LARGE "$big" 2162688 >/dev/null
mcopy -i "$big" "$E2E_DIR/a" ::A.TXT
k=$(expect zoom "$big" 80 25)
e2e_start 80 25 "$BIN" --explore "$big"
e2e_wait_text "1 cell = $((1 << k)) clusters" 20 || e2e_finish
expect_map "$big" "$k" 0
e2e_send End
e2e_wait_text "cluster $((($(expect clusters "$big") + 1) >> k << k))  " || e2e_finish
e2e_send q
e2e_expect_eq "status after q on FAT32" 0 "$(e2e_wait_exit)"

e2e_finish

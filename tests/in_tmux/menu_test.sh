#!/usr/bin/env bash
# The main menu in a real terminal: its text and colours, T, X, a terminal too small,
# the ways out and the terminal left as it was found; headless runs beside it.
set -u
BIN=${1:?usage: menu_test.sh PATH-TO-BINARY}
source "$(dirname "$0")/lib.sh"
e2e_init menu

pad() { printf '%*s%s' "$1" '' "$2"; }
box_line=$(printf '─%.0s' $(seq 24))

# --- The menu as the terminal shows it ---
e2e_start_recorded 80 25 "$BIN"
e2e_wait_text "eXit" || e2e_finish
e2e_expect_row 0 "$(pad 26 "┌${box_line}┐")"
e2e_expect_row 1 "$(pad 26 "│ ZANTHORVEXILLIAN V1.40 │")"
e2e_expect_row 2 "$(pad 26 "└${box_line}┘")"
e2e_expect_row 6 "$(pad 17 'Use on hard disk/drive only (not floppy, FAT12).')"
e2e_expect_row 9 "$(pad 20 'FAT "Map" view. See used, vacant, bad, file clusters.')"
e2e_expect_row 11 "$(pad 20 'Important info and message  1.40002')"
e2e_expect_row 13 "$(pad 20 'Save FAT "Map" to a file (text type) for reference')"
e2e_expect_row 15 "$(pad 20 'Toggle start reference (0 or 1), now 0')"
e2e_expect_row 17 "$(pad 20 'View a FAT16 file saved via "Brandeloc"')"
e2e_expect_row 19 "$(pad 20 'eXit')"
e2e_expect_row 21 'Local Dir > C:\'
e2e_expect_row 22 'Default File >'
e2e_expect_row 23 ''
# Yellow on blue (palette entries 227 and 19 on a 256-colour terminal), and the cursor is
# hidden while the menu waits.
title=$(e2e_capture -e | sed -n 2p)
case "$title" in
*$'\e[38;5;227m\e[48;5;19m │ ZANTHORVEXILLIAN'*) ;;
*) e2e_fail "title row is not yellow on blue: $(printf '%q' "$title")" ;;
esac
e2e_expect_eq "cursor hidden at the menu" 0 "$(_tmux display-message -p -t main '#{cursor_flag}')"

# --- T toggles the digit, X ends with 0 and the terminal as it was ---
e2e_send T
e2e_wait_text "now 1"
e2e_send t
e2e_wait_text "now 0"
e2e_send X
e2e_expect_eq "exit status after X" 0 "$(e2e_wait_exit)"
e2e_expect_eq "stty -g after X" "$(cat "$E2E_DIR/stty.before")" "$(cat "$E2E_DIR/stty.after" 2>/dev/null)"

# --- The command tail becomes the default file ---
e2e_start 80 25 "$BIN" a:fat 16.sav
e2e_wait_text "Default File >"
e2e_expect_row 22 'Default File > "A:FAT16.SAV"'
e2e_send x
e2e_expect_eq "exit status after x" 0 "$(e2e_wait_exit)"

# --- A terminal too small shows the notice until it is large enough; the size is the
# terminal's own, whatever stale LINES and COLUMNS the environment holds ---
e2e_start 70 20 env LINES=30 COLUMNS=100 "$BIN"
e2e_wait_text "70 x 20: enlarge the pane to 80 x 25 or turn tmux's status line off"
e2e_expect_eq "one line of notice" 1 "$(e2e_capture | grep -c '[^[:space:]]')"
# Keys typed behind the notice are dropped: Esc and X would otherwise end the tool unseen.
# Each is read before the next resize, and a key read comes before a resize. The resize
# after Esc also ends it as a lone Esc, not the start of Alt+X.
e2e_send Escape
e2e_wait_input_read
e2e_resize 71 20
e2e_wait_text "71 x 20: enlarge the pane to 80 x 25 or turn tmux's status line off"
e2e_send X
e2e_wait_input_read
# Narrower than the notice: it is cut at the edge, and the size still shows.
e2e_resize 12 20
e2e_wait_text "12 x 20: enl"
e2e_expect_row 0 "12 x 20: enl"
e2e_resize 80 25
e2e_wait_text "eXit"
e2e_expect_row 0 "$(pad 26 "┌${box_line}┐")"
e2e_resize 100 30
e2e_wait_text "eXit"
e2e_expect_row 21 'Local Dir > C:\'
e2e_send X
e2e_expect_eq "exit status after resizing" 0 "$(e2e_wait_exit)"

# --- Ctrl+C, Ctrl+\ and the exit signals end at once, the terminal as it was ---
for way in C-c 'C-\' TERM HUP QUIT INT; do
    e2e_start_recorded 80 25 "$BIN"
    e2e_wait_text "eXit" || continue
    case $way in
    C-c) e2e_send C-c; expected=130 ;;
    'C-\') e2e_send 'C-\'; expected=131 ;;
    *) kill -s "$way" "$(cat "$E2E_DIR/pid")"; expected=$((128 + $(kill -l "$way"))) ;;
    esac
    e2e_expect_eq "exit status after $way" "$expected" "$(e2e_wait_exit)"
    e2e_expect_eq "stty -g after $way" "$(cat "$E2E_DIR/stty.before")" \
        "$(cat "$E2E_DIR/stty.after" 2>/dev/null)"
done

# --- Headless runs ---
(cd "$E2E_DIR" && "$BIN" --headless --keys T --screen screen.txt </dev/null >/dev/null 2>&1)
e2e_expect_eq "headless status when the keys run out" 3 "$?"
e2e_expect_eq "screen file lines" 25 "$(wc -l <"$E2E_DIR/screen.txt")"
e2e_expect_eq "screen file row 15" "$(pad 20 'Toggle start reference (0 or 1), now 1')" \
    "$(sed -n 16p "$E2E_DIR/screen.txt" | sed 's/[[:space:]]*$//')"
e2e_expect_eq "screen file row 1" "$(pad 26 "│ ZANTHORVEXILLIAN V1.40 │")" \
    "$(sed -n 2p "$E2E_DIR/screen.txt" | sed 's/[[:space:]]*$//')"

(cd "$E2E_DIR" && "$BIN" --headless --keys TX </dev/null >/dev/null 2>&1)
e2e_expect_eq "headless status after X" 0 "$?"

# --- Refusals before anything is drawn ---
errors=$(cd "$E2E_DIR" && "$BIN" --mount C=. 2>&1 >/dev/null)
e2e_expect_eq "status of a faulty option" 2 "$?"
e2e_expect_eq "option error line" "zanthorvexillian: --mount C=.: drive C: is the working directory" \
    "$(head -n 1 <<<"$errors")"
(cd "$E2E_DIR" && "$BIN" </dev/null >/dev/null 2>&1)
e2e_expect_eq "status without a terminal" 1 "$?"
usage=$("$BIN" --help </dev/null)
e2e_expect_eq "status of --help" 0 "$?"
e2e_expect_eq "first line of --help" "Usage: zanthorvexillian [--mount L=PATH]... [--demo] [--keys KEYS]" \
    "$(head -n 1 <<<"$usage")"
e2e_expect_eq "--version" "zanthorvexillian 1.40" "$("$BIN" --version </dev/null)"

e2e_finish

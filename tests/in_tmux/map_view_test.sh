#!/usr/bin/env bash
# The map of the demo volume in a real terminal: F 1 D, the colours of its cells, End to
# the last page, HighLight of a fragmented file, and Esc back to the menu.
set -u
BIN=${1:?usage: map_view_test.sh PATH-TO-BINARY}
source "$(dirname "$0")/lib.sh"
e2e_init mapview

# expect_style ROW COLUMN STYLE: the cell's colours as SGR numbers, its flags and its
# character, e.g. "38;5;231 48;5;124 blink underline B" (see cell_styles.py).
expect_style() {
    local actual
    actual=$(e2e_capture -e | python3 "$(dirname "$0")/cell_styles.py" "$1" "$2")
    e2e_expect_eq "style of row $1, column $2" "$3" "$actual"
}

e2e_start 80 25 "$BIN" --demo
e2e_wait_text "eXit" || e2e_finish

# --- F, option 1, drive D ---
e2e_send F
e2e_wait_text "HighLight"
e2e_send 1
e2e_wait_text "Type disk drive letter"
e2e_send D Enter
e2e_wait_text " lines   PgUp/Dn" || e2e_finish
e2e_expect_row 0 "00000000: SSEEEPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPE0000000000000000000"
e2e_expect_row 24 " 24 lines   PgUp/Dn ↑↓ Home, End, Esc  D: FAT"
# The pane has 256 colours, so the VGA's come as palette entries that no theme changes.
# Reference digits in light cyan on blue, the two reserved entries as "S" in light green,
# ends of chains light grey, free clusters bright white on black.
expect_style 0 0 "38;5;87 48;5;19 0"
expect_style 0 10 "38;5;83 48;5;19 S"
expect_style 0 11 "38;5;83 48;5;19 S"
expect_style 0 12 "38;5;248 48;5;19 E"
expect_style 0 15 "38;5;87 48;5;19 P"
expect_style 0 60 "38;5;231 48;5;16 0"
expect_style 0 75 "38;5;87 48;5;19  "
# Clusters 1000 and 1001 are bad: "B" blinking, bright white on red, on row 15.
expect_style 15 50 "38;5;231 48;5;124 blink underline B"
expect_style 15 51 "38;5;231 48;5;124 blink underline B"
expect_style 15 52 "38;5;231 48;5;16 0"
expect_style 24 1 "38;5;16 48;5;37 2"

# --- End pages to the last page: the last 18 lines over six blank rows ---
e2e_send End
e2e_wait_text " 142 lines" || e2e_finish
e2e_expect_eq "first row of the last page" "00007552: " "$(e2e_row 0 | cut -c1-10)"
e2e_expect_eq "last map line on row 17" "00008640: " "$(e2e_row 17 | cut -c1-10)"
e2e_expect_row 18 ""
e2e_expect_row 23 ""
# Up from the last page moves one line.
e2e_send Up
e2e_wait_text " 141 lines"
e2e_expect_eq "row 0 after Up" "00007488: " "$(e2e_row 0 | cut -c1-10)"

# --- Esc returns to the menu ---
e2e_send Escape
e2e_wait_text "eXit" || e2e_finish
e2e_expect_row 21 'Local Dir > C:\'

# --- HighLight of a fragmented file: its first run, clusters 70 to 79, is marked ---
e2e_send f
e2e_wait_text "HighLight"
e2e_send 2
e2e_wait_text "Type [path]filename >" || e2e_finish
e2e_send_text 'd:\fragment.dat'
e2e_send Enter
e2e_wait_text "Starting cluster # (dec) 70" || e2e_finish
e2e_send Enter
e2e_wait_text '"FRAGMENT.DAT" HighLight' || e2e_finish
e2e_expect_row 24 ' 24 lines   PgUp/Dn ↑↓ Home, End, Esc  "FRAGMENT.DAT" HighLight'
e2e_expect_eq "row 1, the first fragment" "00000064: 000000PPPPPPPPPP0000" "$(e2e_row 1 | cut -c1-30)"
# Marked clusters: bright white on light grey; the ones before them stay free.
expect_style 1 15 "38;5;231 48;5;16 0"
expect_style 1 16 "38;5;231 48;5;248 P"
expect_style 1 25 "38;5;231 48;5;248 P"
expect_style 1 26 "38;5;231 48;5;16 0"
# The second fragment, clusters 150 to 159, lies on row 2 and is marked too.
expect_style 2 32 "38;5;231 48;5;248 P"
expect_style 2 41 "38;5;231 48;5;248 P"
# On the status line the name is bright white on cyan, "HighLight" on light grey.
expect_style 24 39 '38;5;231 48;5;37 "'
expect_style 24 54 "38;5;231 48;5;248 H"

e2e_send Escape
e2e_wait_text "eXit" || e2e_finish
e2e_expect_row 22 'Default File > "D:\FRAGMENT.DAT"'
e2e_send X
e2e_expect_eq "exit status after X" 0 "$(e2e_wait_exit)"

e2e_finish

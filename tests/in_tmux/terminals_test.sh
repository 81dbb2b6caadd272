#!/usr/bin/env bash
# The main road (menu, map, HighLight, the info page and a failure) on the terminals a
# user may come with: each shows the screens in what it has, the VGA's colours where it
# can, bold for bright on 8 colours, stand-ins for blink where it cannot blink, ASCII
# where the locale is not UTF-8. A terminal that cannot move its cursor is refused.
#
# tmux keeps what the program sent in its own cells, so capture-pane -e gives back the
# colours as the program chose them: 38;5;N for palette entries, 38;2;R;G;B for direct
# colour, 30-37 with bold for the 8 theme colours.
set -u
BIN=${1:?usage: terminals_test.sh PATH-TO-BINARY}
source "$(dirname "$0")/lib.sh"
e2e_init terminals

# Terminal entries that the system may lack: xterm-256color without blink, a
# direct-colour xterm (the setaf and setab of ncurses' xterm+direct), and xterm-256color
# with only 128 colour pairs, which the cells' colours do not use.
terminfo="$E2E_DIR/terminfo"
infocmp xterm-256color | sed 's/blink=[^,]*, //' | tic -o "$terminfo" - 2>/dev/null
direct_setaf='setaf=\\E[%?%p1%{8}%<%t3%p1%d%e38:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%\&%d:%p1%{255}%\&%d%;m,'
direct_setab='setab=\\E[%?%p1%{8}%<%t4%p1%d%e48:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%\&%d:%p1%{255}%\&%d%;m,'
infocmp -x xterm-256color |
    sed -e 's/^xterm-256color|[^,]*,/zv-direct|xterm with direct colour,\n\tRGB,/' \
        -e 's/colors#0x100,/colors#0x1000000,/' \
        -e "s|setaf=[^,]*,|$direct_setaf|" -e "s|setab=[^,]*,|$direct_setab|" |
    tic -x -o "$terminfo" - 2>/dev/null
infocmp xterm-256color |
    sed -e 's/^xterm-256color|[^,]*,/zv-128pairs|xterm-256color with 128 colour pairs,/' \
        -e 's/pairs#0x10000,/pairs#128,/' |
    tic -o "$terminfo" - 2>/dev/null

# style_at ROW COLUMN: the cell's colours, flags and character (see cell_styles.py).
style_at() { e2e_capture -e | python3 "$(dirname "$0")/cell_styles.py" "$1" "$2"; }

# position_of TEXT: "ROW COLUMN" of the first character of TEXT on the pane.
position_of() {
    e2e_capture | python3 -c '
import sys
text = sys.argv[1]
for row, line in enumerate(sys.stdin.read().split("\n")):
    if text in line:
        print(row, line.index(text))
        break
' "$1"
}

# road KIND LABEL [VARIABLE=VALUE...]: the main road with the environment given, on a
# terminal whose colours are KIND: palette (256), eight, none, direct, or palette with
# "noblink" or "ascii" after it.
road() {
    local kind=$1 label=$2
    shift 2
    # The styles of the attributes on the road: 1Eh (the menu title), CFh (a bad
    # cluster), 0Fh (a free one), 7Fh (HighLight), 1Fh (the info page's note), 0Ch (a
    # failure) and 87h (PRESS ANY KEY).
    local s1E sCF s0F s7F s1F s0C s87 box="│" arrows="↑↓"
    case $kind in
    palette*)
        s1E="38;5;227 48;5;19" sCF="38;5;231 48;5;124 blink underline"
        s0F="38;5;231 48;5;16" s7F="38;5;231 48;5;248" s1F="38;5;231 48;5;19"
        s0C="38;5;203 48;5;16" s87="38;5;248 48;5;16 blink underline"
        ;;
    eight)
        s1E="33 44 bold" sCF="37 41 blink bold underline" s0F="37 40 bold"
        s7F="37 47 bold" s1F="37 44 bold" s0C="31 40 bold" s87="37 40 blink underline"
        ;;
    none)
        s1E="39 49 bold" sCF="39 49 blink bold underline" s0F="39 49 bold"
        s7F="39 49 bold reverse" s1F="39 49 bold" s0C="39 49 bold" s87="39 49 blink underline"
        ;;
    direct)
        s1E="38;2;255;255;85 48;2;0;0;170" sCF="38;2;255;255;255 48;2;170;0;0 blink underline"
        s0F="38;2;255;255;255 48;2;1;1;1" s7F="38;2;255;255;255 48;2;170;170;170"
        s1F="38;2;255;255;255 48;2;0;0;170" s0C="38;2;255;85;85 48;2;1;1;1"
        s87="38;2;170;170;170 48;2;1;1;1 blink underline"
        ;;
    esac
    case $kind in
    *noblink) sCF=${sCF/blink /} s87=${s87/blink /} ;;
    *ascii) box="|" arrows="^v" ;;
    esac

    e2e_start 80 25 env "$@" "$BIN" --demo
    e2e_wait_text "eXit" || return
    local row
    row=$(e2e_row 1)
    e2e_expect_eq "$label: the title's box" "$box" "${row:26:1}"
    e2e_expect_eq "$label: the title" "$s1E Z" "$(style_at 1 28)"

    # The map of the demo volume: clusters 1000 and 1001 are bad, 1002 free.
    e2e_send F
    e2e_wait_text "HighLight"
    e2e_send 1
    e2e_wait_text "Type disk drive letter"
    e2e_send D Enter
    e2e_wait_text " lines   PgUp/Dn" || return
    e2e_expect_row 24 " 24 lines   PgUp/Dn $arrows Home, End, Esc  D: FAT"
    e2e_expect_eq "$label: a bad cluster" "$sCF B" "$(style_at 15 50)"
    e2e_expect_eq "$label: a free cluster" "$s0F 0" "$(style_at 15 52)"
    e2e_send Escape
    e2e_wait_text "eXit" || return

    # HighLight of a fragmented file: its first run starts at column 16 of row 1.
    e2e_send F
    e2e_wait_text "HighLight"
    e2e_send 2
    e2e_wait_text "Type [path]filename >" || return
    e2e_send_text 'd:\fragment.dat'
    e2e_send Enter
    e2e_wait_text "Starting cluster # (dec) 70" || return
    e2e_send Enter
    e2e_wait_text '"FRAGMENT.DAT" HighLight' || return
    e2e_expect_eq "$label: a marked cluster" "$s7F P" "$(style_at 1 16)"
    e2e_send Escape
    e2e_wait_text "eXit" || return

    e2e_send I
    e2e_wait_text "PRESS ANY KEY" || return
    local at_row at_column
    read -r at_row at_column < <(position_of "(2 bytes relative")
    e2e_expect_eq "$label: the info page's note" "$s1F (" "$(style_at "$at_row" "$at_column")"
    e2e_send Enter
    e2e_wait_text "eXit" || return

    # A drive that the demo does not have.
    e2e_send F
    e2e_wait_text "HighLight"
    e2e_send 1
    e2e_wait_text "Type disk drive letter"
    e2e_send Q Enter
    e2e_wait_text "Unable to access!" || return
    read -r at_row at_column < <(position_of "Unable to access!")
    e2e_expect_eq "$label: the failure" "$s0C U" "$(style_at "$at_row" "$at_column")"
    read -r at_row at_column < <(position_of "PRESS ANY KEY")
    e2e_expect_eq "$label: PRESS ANY KEY" "$s87 P" "$(style_at "$at_row" "$at_column")"
    e2e_send Enter
    e2e_wait_text "eXit" || return
    e2e_send X
    e2e_expect_eq "$label: exit status after X" 0 "$(e2e_wait_exit)"
}

road palette "xterm-256color" TERM=xterm-256color
road eight "xterm" TERM=xterm
road none "vt100" TERM=vt100
road none "NO_COLOR" TERM=xterm-256color NO_COLOR=1
road palette "NO_COLOR empty" TERM=xterm-256color NO_COLOR=
road palette-ascii "LC_ALL=C" TERM=xterm-256color LC_ALL=C
road palette-noblink "xterm-256color without blink" TERM=xterm-256color TERMINFO="$terminfo"
road direct "direct colour" TERM=zv-direct TERMINFO="$terminfo"
road palette "256 colours, 128 pairs" TERM=zv-128pairs TERMINFO="$terminfo"
road direct "COLORTERM=truecolor" TERM=xterm-256color COLORTERM=truecolor
road direct "COLORTERM=24bit" TERM=xterm-256color COLORTERM=24bit
road none "NO_COLOR over COLORTERM" TERM=xterm-256color NO_COLOR=1 COLORTERM=truecolor

# --- A terminal that cannot move its cursor is refused, as an unknown one is ---
for term in dumb no-such-terminal; do
    e2e_start 80 25 env TERM=$term "$BIN" --demo
    e2e_expect_eq "exit status with TERM=$term" 1 "$(e2e_wait_exit)"
    case $term in
    dumb) reason='zanthorvexillian: cannot drive a terminal of type "dumb": it cannot move the cursor' ;;
    *) reason='zanthorvexillian: cannot drive a terminal of type "no-such-terminal"' ;;
    esac
    # -J joins the message where the pane wrapped it.
    e2e_expect_eq "message with TERM=$term" "$reason" "$(e2e_capture -J | grep -m1 .)"
done

e2e_finish

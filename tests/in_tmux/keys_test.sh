#!/usr/bin/env bash
# Keys from a real terminal: escape sequences known and unknown, UTF-8, Ctrl+S/Ctrl+Q,
# the keypad, a lone Esc, the bell, and Ctrl+Z with the shell's fg.
set -u
BIN=${1:?usage: keys_test.sh PATH-TO-BINARY}
source "$(dirname "$0")/lib.sh"
e2e_init keys

prompt=' Type disk drive letter ("A - Z") (NO ":") and press Enter >'
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The drive prompt of F, option 1, echoes what it is typed.
open_drive_prompt() {
    e2e_wait_text "eXit" || return 1
    e2e_send F
    e2e_wait_text "Esc  exit" || return 1
    e2e_send 1
    e2e_wait_text "$prompt"
}

# --- Only keys reach the program: no sequence leaks as stray characters ---
e2e_start 80 25 "$BIN"
open_drive_prompt
# Sequences that the tool does not know, Alt with a letter, then Home and End in every
# form (tmux's own Home and End send \e[1~ and \e[4~).
e2e_send_text $'\e[1;5A\e[99~\ex'
e2e_send Home End
e2e_send_text $'\e[H\e[F\eOH\eOF\e[1~\e[4~\e[7~\e[8~'
# UTF-8 e-acute is CP437 82h and comes back as é; Ctrl+S and Ctrl+Q are keys (their
# glyphs are ‼ and ◄), not flow control that would stop the output.
e2e_send_text 'é'
e2e_send C-s
e2e_send_text 'd'
e2e_send C-q
e2e_wait_text "> é‼d◄"
e2e_expect_row 3 "$prompt é‼d◄"
# The tool puts the keypad into application mode, so tmux sends the keypad's own
# sequences: its digits are special keys that a line ignores, while * is a character.
e2e_send KP1 KP5 KP9 KP*
e2e_wait_text "> é‼d◄*"
e2e_expect_row 3 "$prompt é‼d◄*"

# --- A lone Esc arrives at once, not after a terminal's usual second ---
started=$(now_ms)
e2e_send Escape
e2e_wait_text "eXit" 2
elapsed=$(($(now_ms) - started))
if [ "$elapsed" -gt 300 ]; then e2e_fail "Esc took ${elapsed} ms to reach the program"; fi

# --- The bell rings the terminal's bell ---
e2e_send F
e2e_wait_text "Esc  exit"
e2e_send 1
e2e_wait_text "$prompt"
e2e_expect_eq "no bell before the refusal" 0 "$(_tmux display-message -p -t main '#{window_bell_flag}')"
e2e_send 1 Enter
e2e_wait_format "bell after a refused drive letter" '#{window_bell_flag}' 1

# --- Ctrl+Z stops the tool as a shell job; fg brings the screen back ---
e2e_start 80 25 env PS1='sh> ' bash --norc --noprofile -i
e2e_wait_text "sh> "
e2e_send_text "stty -g >before; $(printf '%q' "$BIN")"
e2e_send Enter
e2e_wait_text "eXit"
e2e_send C-z
e2e_wait_text "Stopped"
e2e_send_text 'stty -g >stopped; fg'
e2e_send Enter
e2e_wait_text "eXit"
e2e_expect_row 21 'Local Dir > C:\'
e2e_send T
e2e_wait_text "now 1"
e2e_send X
e2e_wait_text "sh> "
e2e_send_text 'echo "status $?"; stty -g >after'
e2e_send Enter
e2e_wait_text "status 0"
e2e_expect_eq "stty -g while stopped" "$(cat "$E2E_DIR/before")" "$(cat "$E2E_DIR/stopped")"
e2e_expect_eq "stty -g after X" "$(cat "$E2E_DIR/before")" "$(cat "$E2E_DIR/after")"

e2e_finish

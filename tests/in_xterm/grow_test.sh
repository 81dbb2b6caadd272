#!/usr/bin/env bash
# The real binary in a real xterm of 80 x 24, under a private Xvfb: an xterm that allows
# window operations answers the size query, grows to 80 x 25 for the menu and is 80 x 24
# again once the tool has ended; Debian's xterm as it comes does not answer, and the tool
# then asks for nothing and says what to enlarge. Skips (77) without Xvfb, xterm or
# xdotool.
set -u
BIN=${1:?usage: grow_test.sh PATH-TO-BINARY}
for tool in Xvfb xterm xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done

dir="$(mktemp -d "${TMPDIR:-/tmp}/zv-xterm-XXXXXX")"
xvfb_pid=""
xterm_pid=""
cleanup() {
    [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"; }

# wait_for SECONDS COMMAND...: until COMMAND succeeds; false after SECONDS.
wait_for() {
    local tries=$(($1 * 20))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.05
    done
}

# The display number is the one Xvfb finds free, so that tests may run side by side.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 10 test -s "$dir/display" || { fail "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$dir/display")"

# start_xterm [RESOURCE...]: the tool in an xterm of 80 x 24 with xterm's log of all that
# the tool wrote ($dir/log), the pty's name ($dir/tty), its size before and after the run
# and the exit status.
start_xterm() {
    rm -f "$dir"/{log,tty,before,after,status}
    local resources=()
    for resource in "$@"; do resources+=(-xrm "$resource"); done
    xterm "${resources[@]}" -geometry 80x24 -l -lf "$dir/log" -e sh -c '
        cd "$1" && tty >tty && stty size >before
        "$2" --demo; echo $? >status
        stty size >after; sleep 30' sh "$dir" "$BIN" &
    xterm_pid=$!
    wait_for 10 test -s "$dir/before" || fail "xterm did not start"
}

stop_xterm() {
    kill "$xterm_pid" 2>/dev/null
    wait "$xterm_pid" 2>/dev/null
    xterm_pid=""
}

# press KEY: the key typed into the xterm, as xdotool names it.
press() {
    local window
    window="$(xdotool search --pid "$xterm_pid" | head -1)"
    xdotool windowfocus --sync "$window" key "$1"
}

logged() { grep -qF -- "$1" "$dir/log" 2>/dev/null; }
tty_size() { stty -F "$(cat "$dir/tty")" size 2>/dev/null; }
tty_size_is() { [ "$(tty_size)" = "$1" ]; }

# --- An xterm that allows window operations grows for the tool and shrinks back ---
start_xterm 'XTerm*allowWindowOps: true'
expect_eq "size before" "24 80" "$(cat "$dir/before")"
wait_for 10 logged "Default File >" || fail "the menu did not show"
wait_for 5 tty_size_is "25 80" || fail "the window did not grow: $(tty_size)"
press X
wait_for 10 test -s "$dir/after" || fail "the tool did not end"
expect_eq "exit status" 0 "$(cat "$dir/status" 2>/dev/null)"
# The xterm acts on the request to shrink back on its own time, which on a busy machine can
# come after the shell behind the tool has read the size: wait for it, as for the growth.
wait_for 5 tty_size_is "24 80" || fail "the window did not shrink back: $(tty_size)"
stop_xterm

# --- Debian's xterm as it comes answers no size query: nothing is asked ---
start_xterm
wait_for 10 logged "80 x 24: enlarge the window to 80 x 25" || fail "no notice"
logged $'\e[8;' && fail "a size was asked for"
expect_eq "size while the notice stands" "24 80" "$(tty_size)"
press ctrl+c
wait_for 10 test -s "$dir/after" || fail "Ctrl+C did not end the tool"
expect_eq "exit status after Ctrl+C" 130 "$(cat "$dir/status" 2>/dev/null)"
expect_eq "size after" "24 80" "$(cat "$dir/after" 2>/dev/null)"
stop_xterm

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))

# A small harness for running the real binary in tmux. Source it from a test script:
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_init menu            # a private tmux server and a scratch directory ($E2E_DIR)
#   e2e_start 80 25 "$BIN"   # the program in a window of 80 x 25, started in $E2E_DIR
#   e2e_wait_text "eXit"     # wait until the text shows
#   e2e_send T               # keys as tmux send-keys takes them
#   e2e_row 15               # one row of the screen, trailing blanks dropped
#   e2e_wait_exit            # prints the exit status
#   e2e_finish               # exit status of the script: non-zero after any failure
#
# Every test gets its own server (tmux -L), so tests never touch another tmux and may
# run in parallel. The server is killed when the script exits.

E2E_FAILURES=0
E2E_SOCKET=""
E2E_DIR=""

e2e_init() {
    E2E_SOCKET="zv-e2e-$1-$$"
    E2E_DIR="$(mktemp -d "${TMPDIR:-/tmp}/zv-e2e-$1-XXXXXX")"
    export LANG=C.UTF-8 LC_ALL=C.UTF-8
    # The server passes its environment on: the colours are TERM's own, and the size
    # notice is the one for tmux, wherever the tests were started.
    unset COLORTERM NO_COLOR STY
    local terminal=tmux-256color
    infocmp "$terminal" >/dev/null 2>&1 || terminal=xterm-256color
    cat >"$E2E_DIR/tmux.conf" <<CONF
set -g default-terminal "$terminal"
set -g status off
set -g remain-on-exit on
set -g remain-on-exit-format ""
set -g escape-time 0
set -g exit-empty off
CONF
    trap e2e_cleanup EXIT
}

e2e_cleanup() {
    tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1 || true
    [ -n "$E2E_DIR" ] && rm -rf "$E2E_DIR"
}

_tmux() { tmux -L "$E2E_SOCKET" -f "$E2E_DIR/tmux.conf" "$@"; }

# Kills the window of the last start, so that the next start gets a fresh one. The
# server stays up without sessions (exit-empty off): a server still exiting when the
# next new-session reached it failed that start with "server exited unexpectedly".
_e2e_stop() {
    if _tmux has-session -t main >/dev/null 2>&1; then
        _tmux kill-session -t main >/dev/null 2>&1 || true
    fi
}

# e2e_start COLUMNS ROWS COMMAND [ARGUMENT...]: runs the command in $E2E_DIR.
e2e_start() {
    local columns=$1 rows=$2
    shift 2
    _e2e_stop
    local command
    command="cd $(printf '%q' "$E2E_DIR") && exec $(printf '%q ' "$@")"
    _tmux new-session -d -s main -x "$columns" -y "$rows" "$command"
    _tmux set-option -t main window-size manual >/dev/null
}

# e2e_start_recorded COLUMNS ROWS COMMAND [ARGUMENT...]: as e2e_start, but also records
# the terminal modes before and after the run ($E2E_DIR/stty.before, stty.after) and the
# program's process id ($E2E_DIR/pid). The pane's exit status is the program's.
e2e_start_recorded() {
    local columns=$1 rows=$2
    shift 2
    _e2e_stop
    rm -f "$E2E_DIR/stty.before" "$E2E_DIR/stty.after" "$E2E_DIR/pid"
    local program
    program="$(printf '%q ' "$@")"
    local command="cd $(printf '%q' "$E2E_DIR") && stty -g >stty.before;"
    command+=" sh -c 'echo \$\$ >pid; exec \"\$0\" \"\$@\"' $program;"
    command+=' status=$?; stty -g >stty.after; exit $status'
    _tmux new-session -d -s main -x "$columns" -y "$rows" "$command"
    _tmux set-option -t main window-size manual >/dev/null
}

e2e_resize() { _tmux resize-window -t main -x "$1" -y "$2"; }

# e2e_send KEY...: as tmux send-keys takes them (T, Enter, Escape, Home, C-c ...).
e2e_send() { _tmux send-keys -t main "$@"; }

# e2e_send_text TEXT: the bytes of TEXT as they are, escape sequences included.
e2e_send_text() { _tmux send-keys -t main -l "$1"; }

# e2e_capture [-e]: the whole pane; with -e, with its colours as SGR sequences.
e2e_capture() { _tmux capture-pane -p -N "$@" -t main; }

# e2e_row N: row N (from 0) of the pane, trailing blanks dropped.
e2e_row() { e2e_capture | sed -n "$(($1 + 1))p" | sed 's/[[:space:]]*$//'; }

# e2e_wait_text TEXT [SECONDS]: waits until TEXT shows anywhere on the pane.
e2e_wait_text() {
    local text=$1 tries=$((${2:-5} * 50))
    while ! e2e_capture | grep -qF -- "$text"; do
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            e2e_fail "\"$text\" did not show within ${2:-5}s; the screen was:"
            e2e_capture | sed 's/^/    | /' >&2
            return 1
        fi
        sleep 0.02
    done
}

# e2e_wait_format WHAT FORMAT VALUE [SECONDS]: waits until tmux's FORMAT for the pane
# (such as '#{window_bell_flag}') gives VALUE; fails as WHAT if it does not in time.
e2e_wait_format() {
    local what=$1 format=$2 value=$3 tries=$((${4:-5} * 50)) actual
    while :; do
        actual=$(_tmux display-message -p -t main "$format" 2>/dev/null)
        [ "$actual" = "$value" ] && return 0
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then
            e2e_fail "$what: $format was still [$actual], not [$value], after ${4:-5}s"
            return 1
        fi
        sleep 0.02
    done
}

# e2e_wait_input_read [SECONDS]: waits until the program has read every byte sent to its
# pane, which is then the program's to act on, in order, before a resize that comes later.
# It counts the bytes waiting on the pane's terminal, so the program must have it in raw
# mode: a line not yet ended counts as none.
e2e_wait_input_read() {
    local tty left
    tty=$(_tmux display-message -p -t main '#{pane_tty}')
    left=$(python3 -c '
import fcntl, os, struct, sys, termios, time
deadline = time.monotonic() + float(sys.argv[2])
try:
    fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    while True:
        left = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, bytes(4)))[0]
        if left == 0 or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    print(left)
except OSError as error:
    print(error.strerror)
' "$tty" "${1:-5}")
    if [ "$left" != 0 ]; then
        e2e_fail "the program did not read its input within ${1:-5}s: $tty: $left"
        return 1
    fi
}

# e2e_wait_exit [SECONDS]: waits for the program to end and prints its exit status
# (empty if it did not end in time).
e2e_wait_exit() {
    local tries=$((${1:-5} * 20)) dead status
    while :; do
        dead=$(_tmux display-message -p -t main '#{pane_dead}' 2>/dev/null)
        if [ "$dead" = 1 ]; then
            status=$(_tmux display-message -p -t main '#{pane_dead_status}')
            if [ -n "$status" ]; then
                echo "$status"
                return 0
            fi
            # tmux sometimes misses the child's end; a SIGCHLD makes it reap the child.
            kill -CHLD "$(_tmux display-message -p '#{pid}')" 2>/dev/null || true
        fi
        tries=$((tries - 1))
        if [ "$tries" -le 0 ]; then return 0; fi
        sleep 0.05
    done
}

e2e_fail() {
    echo "FAIL: $*" >&2
    E2E_FAILURES=$((E2E_FAILURES + 1))
}

# e2e_expect_eq WHAT EXPECTED ACTUAL
e2e_expect_eq() {
    if [ "$2" != "$3" ]; then
        e2e_fail "$1"
        echo "    expected: [$2]" >&2
        echo "    actual:   [$3]" >&2
        return 1
    fi
}

# e2e_expect_row N EXPECTED: row N of the pane, trailing blanks dropped.
e2e_expect_row() { e2e_expect_eq "row $1" "$2" "$(e2e_row "$1")"; }

e2e_finish() {
    if [ "$E2E_FAILURES" -ne 0 ]; then
        echo "$E2E_FAILURES check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

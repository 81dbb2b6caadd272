#!/usr/bin/env bash
# The shell completions offer what each word of a command line can be: options of one
# kind (the screens' or the batch ones), values, files, block devices and IMAGE@N.
#   completion_test.sh SOURCE_DIR
# The bash completion runs under bash-completion, as it is loaded; the zsh one, where zsh
# is installed, in a zsh on a pseudo-terminal, through its completion widget.
set -uo pipefail
completions="$(cd "$1/completions" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zv-completion-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The fixtures: an MBR with partitions 1 and 3, a GPT with entries 1 and 2, a volume's own
# boot sector (no table), and files of other kinds.
cd "$scratch" || exit 1
python3 - <<'EOF'
import struct

def mbr(types):
    sector = bytearray(512)
    sector[0:3] = b"\xfa\x31\xc0"
    for i, kind in enumerate(types):
        entry = 446 + 16 * i
        sector[entry + 4] = kind
        struct.pack_into("<II", sector, entry + 8, 2048 * (i + 1), 2048)
    sector[510:512] = b"\x55\xaa"
    return sector

with open("disk.img", "wb") as out:
    out.write(mbr([0x0E, 0, 0x0C, 0]) + bytes(512 * 7))

with open("gpt.img", "wb") as out:
    header = bytearray(512)
    header[0:8] = b"EFI PART"
    struct.pack_into("<QII", header, 72, 2, 128, 128)
    entries = bytearray(128 * 128)
    for used in (0, 1):
        entries[used * 128 : used * 128 + 16] = bytes(range(1, 17))
    out.write(mbr([0xEE, 0, 0, 0]) + header + entries)

with open("volume.img", "wb") as out:
    boot = bytearray(512)
    boot[0:11] = b"\xeb\x3c\x90MSDOS5.0"
    boot[54:62] = b"FAT16   "
    boot[446:510] = bytes(range(64))
    boot[510:512] = b"\x55\xaa"
    out.write(boot)
EOF
touch map.png notes.txt
mkdir folder

# complete_bash LINE: the candidates that bash offers with the cursor at the end of LINE,
# sorted, one a line. Words are split as bash splits them: at blanks, and around each
# word break ("=", ":", and "@" where hostcomplete is on).
complete_bash() {
    hostcomplete=${hostcomplete:-off} bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        [ "$hostcomplete" = on ] && shopt -s hostcomplete
        line=$2
        words=() word=""
        for ((i = 0; i < ${#line}; i++)); do
            c=${line:i:1}
            if [[ $c == " " ]]; then
                [[ -n $word ]] && words+=("$word")
                word=""
            elif [[ $c == [=@:] && $COMP_WORDBREAKS == *"$c"* ]]; then
                [[ -n $word ]] && words+=("$word")
                words+=("$c")
                word=""
            else
                word+=$c
            fi
        done
        # The word at the cursor: the one being typed, or an empty one after a blank.
        [[ -n $word || $line == *" " ]] && words+=("$word")
        COMP_WORDS=("${words[@]}")
        COMP_CWORD=$((${#words[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        _zanthorvexillian zanthorvexillian "${COMP_WORDS[COMP_CWORD]}" \
            "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
    ' _ "$completions/zanthorvexillian.bash" "$1"
}

# expect SHELL LINE CANDIDATES: the candidates, blank-separated, are exactly these.
expect() {
    local shell=$1 line=$2 want got
    want="$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | LC_ALL=C sort)"
    got="$("complete_$shell" "$line")"
    [ "$got" = "$want" ] ||
        fail "$shell: \"$line\" offers [$(echo $got)], expected [$(echo $want)]"
}

# offers SHELL LINE WORD... / refuses SHELL LINE WORD...: some candidates, with or without.
offers() {
    local shell=$1 line=$2 got
    shift 2
    got="$("complete_$shell" "$line")"
    for word in "$@"; do
        grep -qxF -- "$word" <<<"$got" || fail "$shell: \"$line\" does not offer $word"
    done
}
refuses() {
    local shell=$1 line=$2 got
    shift 2
    got="$("complete_$shell" "$line")"
    for word in "$@"; do
        grep -qxF -- "$word" <<<"$got" && fail "$shell: \"$line\" offers $word"
    done
}

# The cases that both shells share.
shared_cases() {
    local shell=$1
    expect "$shell" "zanthorvexillian --pr" "--print"
    # Batch options exclude the screens' options, and the other way round.
    offers "$shell" "zanthorvexillian --print --demo --" --highlight --output --mark-faults
    refuses "$shell" "zanthorvexillian --print --demo --" --mount --keys --headless
    offers "$shell" "zanthorvexillian --mount D=folder --" --mount --keys --headless
    refuses "$shell" "zanthorvexillian --mount D=folder --" --print --check --json
    expect "$shell" "zanthorvexillian --print --demo --start " "0 1"
    offers "$shell" "zanthorvexillian --owner --demo --" --sectors --ddrescue --json
    refuses "$shell" "zanthorvexillian --owner --demo --" --mount --keys
    expect "$shell" "zanthorvexillian --owner --demo --ddrescue no" "notes.txt"
    # --compare's second SOURCE is a file like its first.
    expect "$shell" "zanthorvexillian --compare disk.img di" "disk.img"
    offers "$shell" "zanthorvexillian --compare disk.img disk.img --" --json --quiet
    refuses "$shell" "zanthorvexillian --compare disk.img disk.img --" --mount --keys
    expect "$shell" "zanthorvexillian --exp" "--explore"
    refuses "$shell" "zanthorvexillian --explore --demo --" --mount --keys
    # SOURCE, IMAGE@N and --mount's image.
    expect "$shell" "zanthorvexillian --print di" "disk.img"
    expect "$shell" "zanthorvexillian --check volume.img@" ""
    expect "$shell" "zanthorvexillian --mount D=gp" "gpt.img"
    # Outputs.
    expect "$shell" "zanthorvexillian --output=no" "notes.txt"
    offers "$shell" "zanthorvexillian --demo --picture " map.png folder
    refuses "$shell" "zanthorvexillian --demo --picture " notes.txt
    # - is standard output for both outputs.
    offers "$shell" "zanthorvexillian --demo --picture " -
    offers "$shell" "zanthorvexillian --print --demo --output " - notes.txt
}

bash_cases() {
    shared_cases bash
    # bash-completion turns hostcomplete off, and with it "@" as a word break: the
    # candidate is the whole word. With hostcomplete on, only what follows the "@".
    expect bash "zanthorvexillian --check disk.img@" "disk.img@1 disk.img@3"
    expect bash "zanthorvexillian --check gpt.img@" "gpt.img@1 gpt.img@2"
    expect bash "zanthorvexillian --mount D=disk.img@" "disk.img@1 disk.img@3"
    hostcomplete=on expect bash "zanthorvexillian --check disk.img@" "1 3"
    hostcomplete=on expect bash "zanthorvexillian --mount D=disk.img@3" "3"
    # The remaining options, once given, are not offered again; --mount may repeat.
    refuses bash "zanthorvexillian --print --demo --" --print --demo
    offers bash "zanthorvexillian --mount A=folder --" --mount
    # Drive letters: any but C, and D only without --demo.
    offers bash "zanthorvexillian --mount " A= D= Z=
    refuses bash "zanthorvexillian --mount " C=
    refuses bash "zanthorvexillian --demo --mount " D=
    expect bash "zanthorvexillian --mount e" "E="
    # Under /dev only block devices (and folders to walk into).
    local candidate
    while IFS= read -r candidate; do
        [ -b "$candidate" ] || [ -d "$candidate" ] ||
            fail "bash: \"--print /dev/\" offers $candidate, neither a block device nor a folder"
    done < <(complete_bash "zanthorvexillian --print /dev/")
    refuses bash "zanthorvexillian --print /dev/nu" /dev/null
    # After "--" every word is the command tail.
    expect bash "zanthorvexillian -- --pr" ""
    expect bash "zanthorvexillian -- no" "notes.txt"
}

if [ -r /usr/share/bash-completion/bash_completion ]; then
    bash_cases
else
    fail "bash-completion is not installed (/usr/share/bash-completion/bash_completion)"
fi

if command -v zsh >/dev/null; then
    # complete_zsh LINE: as complete_bash, from zsh's completion widget.
    complete_zsh() {
        timeout 20 zsh "$here/zsh_complete.zsh" "$completions" "$1" | tr -d '\r' |
            grep -o '<\[[^]]*\]>' | sed 's/^<\[//; s/\]>$//' | LC_ALL=C sort -u
    }
    shared_cases zsh
    # zsh completes the partition number alone after the "@".
    expect zsh "zanthorvexillian --check disk.img@" "1 3"
    expect zsh "zanthorvexillian --check gpt.img@" "1 2"
    expect zsh "zanthorvexillian --mount D=disk.img@" "1 3"
else
    echo "zsh is not installed: its completion is not tried"
fi

[ "$failures" -eq 0 ] && echo "the completions offer what they should"
exit $((failures > 0))

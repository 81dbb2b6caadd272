# bash completion for zanthorvexillian                             -*- shell-script -*-
# Loaded by bash-completion, whose helpers it uses (_init_completion, _filedir).

# The partitions of the disk image or block device $1 that IMAGE@N can name, one number a
# line: the used entries of an MBR, or of a GPT behind a protective MBR. Prints nothing
# for a file that cannot be read or holds neither.
_zanthorvexillian_partitions()
{
    local disk=$1 bytes type i
    [[ -r $disk && ! -d $disk ]] || return
    bytes=($(od -An -v -tu1 -j446 -N66 -- "$disk" 2>/dev/null))
    ((${#bytes[@]} == 66 && bytes[64] == 0x55 && bytes[65] == 0xAA)) || return
    # Boot code, as in a volume's own boot sector, is no table: its status bytes are not
    # all 00h or 80h.
    for ((i = 0; i < 4; i++)); do
        ((bytes[i * 16] == 0 || bytes[i * 16] == 0x80)) || return
    done
    if ((bytes[4] == 0xEE)); then
        # The GPT header at LBA 1, for sectors of 512 bytes and of 4,096.
        local sector header lba count size entry
        for sector in 512 4096; do
            header=$(od -An -v -c -j"$sector" -N8 -- "$disk" 2>/dev/null | tr -d ' ')
            [[ $header == "EFIPART" ]] || continue
            lba=$(od -An -v -tu8 -j$((sector + 72)) -N8 -- "$disk")
            read -r count size < <(od -An -v -tu4 -j$((sector + 80)) -N8 -- "$disk")
            ((lba > 0 && size >= 128)) || return
            ((count > 128)) && count=128
            for ((i = 0; i < count; i++)); do
                # An entry is used when its type GUID is not all zeros.
                entry=$(od -An -v -tx1 -j$((lba * sector + i * size)) -N16 -- "$disk" \
                    2>/dev/null | tr -d ' 0\n')
                [[ -n $entry ]] && echo $((i + 1))
            done
            return
        done
        return
    fi
    for ((i = 0; i < 4; i++)); do
        type=${bytes[i * 16 + 4]}
        ((type != 0)) && echo $((i + 1))
    done
}

# SOURCE and --mount's IMAGE: files and folders, block devices under /dev (and nothing
# else there), and IMAGE@N with the partitions that IMAGE holds.
_zanthorvexillian_source()
{
    local word=$1
    if [[ $word == *@* ]]; then
        local disk=${word%@*} typed=${word##*@} number
        disk=${disk/#\~/$HOME}
        while read -r number; do
            [[ $number == "$typed"* ]] || continue
            # Bash replaces only what follows a word break, which "@" is where hostcomplete
            # is on (bash-completion turns it off).
            if [[ $COMP_WORDBREAKS == *@* ]]; then
                COMPREPLY+=("$number")
            else
                COMPREPLY+=("${word%@*}@$number")
            fi
        done < <(_zanthorvexillian_partitions "$disk")
        compopt +o filenames 2>/dev/null
        return
    fi
    if [[ $word == /dev/* ]]; then
        local candidate
        while IFS= read -r candidate; do
            [[ -b $candidate || -d $candidate ]] && COMPREPLY+=("$candidate")
        done < <(compgen -f -- "$word")
        compopt -o filenames 2>/dev/null
        return
    fi
    cur=$word _filedir
}

_zanthorvexillian()
{
    local cur prev words cword split
    _init_completion -s || return
    local i
    # "@" is a word break that bash-completion does not join words across: the word being
    # typed is rejoined here, back to the blank before it.
    local typed=${COMP_LINE:0:COMP_POINT}
    typed=${typed##*[[:blank:]]}
    if [[ $typed == *@* && $typed != -* ]]; then
        local joined=$cur
        while ((cword > 1)) && [[ $joined != "$typed" &&
            $typed == *"${words[cword - 1]}$joined" ]]; do
            joined=${words[cword - 1]}$joined
            unset 'words[cword]'
            ((cword--))
        done
        words[cword]=$joined
        cur=$joined
        prev=${words[cword - 1]}
    fi

    local -a program_options=(--mount --demo --keys --headless --screen)
    local -a batch_options=(--print --check --picture --saved --highlight --start --output
        --json --mark-faults --mark-deleted --owner --sectors --ddrescue --deleted --recover
        --compare --explore --quiet)
    local -a value_options=(--mount --keys --screen --picture --saved --highlight --start
        --output --ddrescue --recover)

    # The value of the option before the word.
    case $prev in
        --mount)
            if [[ $cur == [A-Za-z]=* ]]; then
                _zanthorvexillian_source "${cur#?=}"
                # Bash replaces only what follows a word break, which "=" is by default.
                if [[ $COMP_WORDBREAKS != *=* && $cur != *@* ]]; then
                    COMPREPLY=("${COMPREPLY[@]/#/${cur:0:2}}")
                fi
            elif [[ -z $cur || $cur == [A-Za-z] ]]; then
                local letter used=""
                for ((i = 1; i < cword; i++)); do
                    [[ ${words[i - 1]} == --mount ]] && used+=${words[i]:0:1}
                    [[ ${words[i]} == --mount=?* ]] && used+=${words[i]:8:1}
                    [[ ${words[i]} == --demo ]] && used+=D
                done
                for letter in {A..Z}; do
                    [[ $letter == C || ${used^^} == *$letter* ]] && continue
                    [[ -z $cur || $letter == "${cur^^}" ]] && COMPREPLY+=("$letter=")
                done
                compopt -o nospace 2>/dev/null
            fi
            return
            ;;
        --picture)
            _filedir png
            # - is standard output.
            [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
            return
            ;;
        --output)
            _filedir
            [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
            return
            ;;
        --screen | --saved | --ddrescue)
            _filedir
            return
            ;;
        --start)
            COMPREPLY=($(compgen -W "0 1" -- "$cur"))
            return
            ;;
        --keys | --highlight | --recover)
            # Key names, paths inside a volume and entry numbers: nothing on the host to
            # offer.
            return
            ;;
    esac
    $split && return

    # Options never go with those of the other kind, nor twice (--mount aside); after
    # "--" every word is the command tail.
    local word batch=false program=false tail=false
    local -a given=()
    for ((i = 1; i < cword; i++)); do
        word=${words[i]%%=*}
        if [[ $word == -- ]]; then
            tail=true
            break
        fi
        [[ " ${batch_options[*]} " == *" $word "* ]] && batch=true
        [[ " ${program_options[*]} " == *" $word "* && $word != --demo ]] && program=true
        given+=("$word")
        # An option's value is no option.
        [[ " ${value_options[*]} " == *" $word "* && ${words[i]} != *=* ]] && ((i++))
    done

    if [[ $cur == -* ]] && ! $tail; then
        local -a offered=(--demo --help --version)
        $batch || offered+=("${program_options[@]:0:1}" "${program_options[@]:2}")
        $program || offered+=("${batch_options[@]}")
        local option
        for option in "${offered[@]}"; do
            [[ $option != --mount && " ${given[*]} " == *" $option "* ]] && continue
            COMPREPLY+=("$option")
        done
        COMPREPLY=($(compgen -W "${COMPREPLY[*]}" -- "$cur"))
        return
    fi

    # SOURCE, wherever it stands, or a word of the command tail.
    _zanthorvexillian_source "$cur"
} &&
    complete -F _zanthorvexillian zanthorvexillian

# ex: filetype=sh

#!/usr/bin/env zsh
# zsh_complete.zsh COMPLETIONS_DIR LINE: prints each candidate that zsh's completion offers
# with the cursor at the end of LINE, as "<[candidate]>". An interactive zsh on a
# pseudo-terminal loads the completion from COMPLETIONS_DIR as compinit finds it in fpath;
# compadd is wrapped to print what it adds, and Tab runs the completion widget on LINE.
zmodload zsh/zpty || exit 1
zpty shell TERM=xterm zsh -f -i
zpty -w shell "PS1='> '; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
# compadd, wrapped to print each candidate that it adds. The marks are written as escapes,
# so that the echo of this text holds none.
read -r -d '' wrapper <<'EOF'
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits
  builtin compadd -A hits "$@"
  local hit
  for hit in $hits; do print -r -- $'\x3c['"$hit"$']\x3e'; done
  builtin compadd "$@"
}
EOF
zpty -w shell "$wrapper"
# zsh drops what is typed ahead while a command runs: each step waits for a mark that the
# step before it prints. The quotes keep the echo of the command from matching the mark.
zpty -w shell "print SET''UP"
zpty -r shell output '*SETUP*'
zpty -w -n shell "$2"$'\t'
zpty -w shell $'\C-u'"print END''MARK"
zpty -r shell output '*ENDMARK*'
print -r -- "$output"
zpty -d shell

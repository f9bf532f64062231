#!/usr/bin/env zsh
# zsh_complete.zsh DIR LINE: the matches that zsh's completion system offers at the end of
# LINE, one a line, with DIR first in fpath. A real interactive zsh on a pseudo-terminal
# completes (compinit, TAB bound to complete-word); compadd is wrapped to write down the
# matches it adds, and a function run after completion marks the end.
emulate -L zsh
zmodload zsh/zpty || exit 2
local dir=$1 line=$2
local out=$(mktemp) || exit 2
trap 'rm -f -- $out; zpty -d complete 2>/dev/null' EXIT

zpty complete zsh -f -i
zpty -w complete "PS1='' PS2='' RPS1=''; unsetopt zle_bracketed_paste"
zpty -w complete "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w complete "zstyle ':completion:*' insert-tab false; bindkey '^I' complete-word"
zpty -w complete "compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi
  local -a hits; builtin compadd -A hits \"\$@\"
  (( \$#hits )) && print -rl -- \$hits >> ${(q)out}
  builtin compadd \"\$@\"
}"
zpty -w complete "finish() { print -r -- '<done>' >> ${(q)out}; zle send-break }; comppostfuncs=(finish)"
zpty -w -n complete "$line"$'\t'

# Wait for the mark, at most 20 s.
local tries
for tries in {1..200}; do
  grep -qx '<done>' $out 2>/dev/null && break
  sleep 0.1
  zpty -r -t complete ignored 2>/dev/null
done
grep -qx '<done>' $out || { print -u2 "zsh did not complete: $line"; exit 1; }
grep -vx '<done>' $out | sort -u

#!/usr/bin/env bash
# completion_check.sh PREFIX WORK: the completions installed under PREFIX, in real bash
# (with bash-completion), zsh and fish, each loaded from where that shell looks for it
# (PREFIX/share, through XDG_DATA_DIRS and fpath) and completing PREFIX/bin/version_changelog.
# Every option of the help completes, the fixed values of --format, --color and -Z do, and
# case names for filters, --exact and --skip come from the --list of the suite as typed: a
# stand-in suite in WORK with other cases shows that another build's cases complete.
#
# Exits 0 when every shell present passed, 1 on a failure, 77 when a shell is missing (the
# others are still checked).
set -euo pipefail

prefix=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
missing=()

# A suite of another build: different cases.
other="$work/other/version_changelog"
mkdir -p "$work/other"
printf '#!/bin/sh\n[ "$1" = --list ] && printf "alpha_case: test\\nalpha_second: test\\n\\n2 tests, 0 benchmarks\\n"\n' >"$other"
chmod +x "$other"

# Every long option the help shows, and -h, -q, -Z.
options=$("$prefix/bin/version_changelog" --help | sed -n 's/^    \(-[a-zA-Z], \|    \)\(--[a-z-]*\).*/\2/p' | sort)
[ "$(echo "$options" | wc -l)" -ge 20 ] || { echo "FAIL: cannot read the options from --help"; exit 1; }

# Rows: the command line (its last word is completed; a final space completes an empty
# word), then the matches, sorted, separated by spaces; SUITE stands for the installed
# suite, OTHER for the other build's.
rows=(
  "SUITE --format |json junit pretty terse"
  "SUITE --color=al|always"
  "SUITE --color |always auto never"
  "SUITE -Z |unstable-options"
  "SUITE --skip version_remind_r|version_remind_rollback_round_trip"
  "SUITE --exact single|single_step_mismatch_emits_block"
  "SUITE sentinel_e|sentinel_equal_no_emit"
  "SUITE -- --|"
  "SUITE --sho|--show-output"
  "SUITE --shuffle-s|--shuffle-seed"
  "SUITE --test-threads |"
  "OTHER --exact alpha_s|alpha_second"
  "OTHER al|alpha_case alpha_second"
)

bash_complete() {  # LINE: the matches bash offers, one a line
  XDG_DATA_DIRS="$prefix/share" bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion version_changelog || { echo "no completion for version_changelog" >&2; exit 1; }
    function=$(complete -p version_changelog | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    # The words as readline makes them: spaces separate words, "=" is a word of its own.
    line=$1
    COMP_WORDS=()
    for word in $line; do
      if [[ $word == *=* ]]; then COMP_WORDS+=("${word%%=*}" "=" "${word#*=}"); else COMP_WORDS+=("$word"); fi
    done
    [[ $line == *" " ]] && COMP_WORDS+=("")
    [[ $line == *= ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    "$function" version_changelog "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$1"
}

zsh_complete() {
  zsh -f "$here/zsh_complete.zsh" "$prefix/share/zsh/vendor-completions" "$1"
}

fish_complete() {
  # A private home, so no user configuration takes part; the installed file is found in
  # the vendor directory of XDG_DATA_DIRS once the command is named as it is installed.
  local home="$work/fish-home"
  mkdir -p "$home"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_DATA_DIRS="$prefix/share" \
    fish -c 'complete -C "version_changelog " >/dev/null; complete -C $argv[1]' "$1" |
    cut -f1 | sed 's/^--[a-z-]*=//'
}

check_shell() {  # SHELL: every row, and every option
  local shell=$1 row line expected got
  for row in "${rows[@]}"; do
    line=${row%%|*}
    expected=${row#*|}
    line=${line//SUITE/version_changelog}
    line=${line//OTHER/$other}
    got=$(PATH="$prefix/bin:$PATH" "${shell}_complete" "$line" | { grep -v '^$' || true; } | sort -u | tr '\n' ' ' | sed 's/ $//') ||
      got="(the shell failed)"
    if [ "$got" != "$expected" ]; then
      echo "FAIL: $shell completes '$line' to '$got', expected '$expected'"
      failures=$((failures + 1))
    fi
  done
  got=$(PATH="$prefix/bin:$PATH" "${shell}_complete" "version_changelog --" | grep '^--' | sort -u)
  local long_options
  long_options=$(echo "$options" | grep '^--')
  if [ "$got" != "$long_options" ]; then
    echo "FAIL: $shell completes '--' to other options than the help's:"
    diff <(echo "$long_options") <(echo "$got") || true
    failures=$((failures + 1))
  fi
}

if [ -f /usr/share/bash-completion/bash_completion ]; then check_shell bash; else missing+=(bash-completion); fi
if command -v zsh >/dev/null; then check_shell zsh; else missing+=(zsh); fi
if command -v fish >/dev/null; then check_shell fish; else missing+=(fish); fi

if [ "$failures" -gt 0 ]; then
  echo "completions: $failures failed"
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "completions: not checked in ${missing[*]} (Debian packages of those names)"
  exit 77
fi
echo "completions: ${#rows[@]} command lines and every option complete in bash, zsh and fish"

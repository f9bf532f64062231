#!/usr/bin/env bash
# Runs a build's suite where removing a sandbox is hard, and prints one line per fault: how
# the run ended, how many sandboxes it left in its private TMPDIR, what it wrote on
# standard error, and, for a directory bound into the sandbox, how many of the outside
# directory's two files are still there. For comparing two builds by eye:
#
#   tools/removal_faults.sh SUITE_BUILD [HELPER_BUILD]
#
# The suite and vrin come from SUITE_BUILD; deep_tree_runner (a test helper) from
# HELPER_BUILD (default SUITE_BUILD), the runner scripts from tests/limits/helpers/. The
# faults: few descriptors (ulimit -n 4 to 8); a vrin that leaves a tree 50000 and 100000
# levels deep (ulimit -n 1024 and 20000); small stacks (ulimit -s 64 and 32); and, as root,
# in a mount namespace of the suite's own (unshare -m): a directory from outside bound into
# the sandbox, a tmpfs in it, an immutable file, the temporary directory made read-only,
# each also with the run ended by SIGTERM meanwhile. Every run is bounded by `timeout 300`.
# Leaves nothing behind: what a run left is removed afterwards.
set -u

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 SUITE_BUILD [HELPER_BUILD]" >&2
  exit 2
fi
suite_build=$(realpath "$1")
helper_build=$(realpath "${2:-$1}")
suite="$suite_build/version_changelog"
vrin="$suite_build/vrin"
deep="$helper_build/tests/limits/deep_tree_runner"
root=$(cd "$(dirname "$0")/.." && pwd)
helpers="$root/tests/limits/helpers"
for program in "$suite" "$vrin" "$deep"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vcl-removal-faults-XXXXXX")
cleanup() {
  chattr -R -i "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# fault NAME SHELL_PREFIX [VAR=value...] -- ARGS...: one run of the suite with a fresh
# TMPDIR, through `sh -c "SHELL_PREFIX exec suite ARGS"`, then the line for it.
fault() {
  local name=$1 prefix=$2
  shift 2
  local -a vars=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    vars+=("$1")
    shift
  done
  shift
  local tmp="$work/tmp"
  mkdir -p "$tmp" "$work/outside/inner"
  printf 'outside\n' >"$work/outside/keep"
  printf 'outside\n' >"$work/outside/inner/keep"
  # The standard descriptors only, as from a shell, whatever this script was given.
  local command="exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && $prefix exec \"\$0\" \"\$@\""
  local -a wrap=()
  [ "${name#mount:}" != "$name" ] && wrap=(unshare -m --propagation private)
  (cd "$root" && env TMPDIR="$tmp" VCL_BIN_EXE_vrin="$vrin" HOSTILE_OUTSIDE="$work/outside" \
    HOSTILE_READ_ONLY="$tmp" "${vars[@]}" timeout 300 "${wrap[@]}" /bin/sh -c "$command" "$suite" "$@" \
    >"$work/out" 2>"$work/err") 2>/dev/null
  local status=$?
  local ended="status $status"
  [ "$status" -gt 128 ] && ended="status $status (signal $((status - 128)))"
  local left kept
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 | wc -l)
  kept=$(find "$work/outside" -type f | wc -l)
  local err
  err=$(sed -e "s#$tmp#\$TMPDIR#g" -e 's/\.tmp[A-Za-z0-9]\{6\}/.tmpXXXXXX/g' "$work/err" | head -c 300 | tr '\n' '|')
  local summary stays=""
  summary=$(grep -E '^test result:' "$work/out" | head -n 1 | sed 's/; 0 ignored.*//')
  if [ "$left" -eq 1 ]; then
    local sandbox
    sandbox=$(find "$tmp" -mindepth 1 -maxdepth 1)
    stays=" (holding: $(cd "$sandbox" && find . -mindepth 1 -maxdepth 1 | sed 's#^\./##' | sort | head -n 6 | paste -sd ' '))"
  fi
  printf '%-28s %-22s left %s%s, outside files %s/2; %s; stderr: %s\n' "$name" "$ended" "$left" "$stays" "$kept" \
    "${summary:-no test result}" "${err:-(none)}"
  chattr -R -i "$tmp" 2>/dev/null
  rm -rf "$tmp" "$work/outside"
}

for limit in 4 5 6 7 8; do
  fault "ulimit -n $limit" "ulimit -n $limit &&" --
done
for levels in 50000 100000; do
  for limit in 1024 20000; do
    fault "deep $levels, ulimit -n $limit" "ulimit -n $limit &&" VCL_RUNNER="$deep $levels" -- \
      --exact version_remind_non_semver_exits_1
  done
done
for limit in 64 32; do
  fault "ulimit -s $limit" "ulimit -s $limit &&" --
done
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  for leave in bind tmpfs immutable read-only; do
    prefix=""
    [ "$leave" = read-only ] && prefix='mount --bind "$TMPDIR" "$TMPDIR" &&'
    for signal in "" TERM; do
      fault "mount:$leave${signal:+, SIG$signal}" "$prefix" VCL_RUNNER="$helpers/mounting_runner.sh" \
        HOSTILE_LEAVE="$leave" HOSTILE_SIGNAL="$signal" -- --exact version_remind_non_semver_exits_1
    done
  done
else
  echo "(the mount rows need root and unshare -m)"
fi

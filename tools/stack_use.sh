#!/usr/bin/env bash
# Measures the deepest stack use of the suite's threads over the paths that go deepest: a
# full run, every case failing with a backtrace in full, vrin's output nested deep, floods
# and outputs past the limit, time-outs, reports in every format, fail-fast, the help and a
# listing, cases run on the main thread where no thread can start, and the clean-up after
# a signal. tools/stack_use.c, preloaded, counts the stack pages each thread touched. Prints
# the deepest use per kind of thread, in KiB, and the path that reached it:
#
#   tools/stack_use.sh BUILD
#
# BUILD holds version_changelog, vrin, tests/support/fake_vrin and
# tests/clean_exit/without_threads (a Release build with tests). The stack sizes the suite
# gives its threads (CASE_STACK in runner/run_loop.cpp, INTERRUPTION_STACK in
# proc/interrupt.cpp, RUNNER_STACK in runner/run.cpp) are these figures with a margin.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD" >&2
  exit 2
fi
build=$(realpath "$1")
suite="$build/version_changelog"
vrin="$build/vrin"
fake="$build/tests/support/fake_vrin"
without_threads="$build/tests/clean_exit/without_threads"
for program in "$suite" "$vrin" "$fake" "$without_threads"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 2; }
done
root=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vcl-stack-use-XXXXXX")
trap '[ -n "${STACK_USE_KEEP:-}" ] || rm -rf "$work"' EXIT
cc -O2 -Wall -shared -fPIC -o "$work/stack_use.so" "$root/tools/stack_use.c" -ldl
mkdir "$work/tmp"

# measure NAME [VAR=value...] -- [COMMAND...] ARGS...: one run of the suite, with the
# shim, a private TMPDIR, and vrin through the fake one (FAKE_VRIN_FAULT etc. choose how it
# misbehaves). The suite is the program run unless COMMAND is given (a wrapper that
# ends with the suite's path).
measure() {
  local name=$1
  shift
  local -a vars=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    vars+=("$1")
    shift
  done
  shift
  (cd "$root" && env VCL_BIN_EXE_vrin="$fake" FAKE_VRIN_REAL="$vrin" TMPDIR="$work/tmp" \
    STACK_USE_LOG="$work/$name.log" STACK_USE_PROGRAM="$suite" LD_PRELOAD="$work/stack_use.so" "${vars[@]}" \
    timeout 300 "$@" >/dev/null 2>&1) || true
  rm -rf "$work/tmp" && mkdir "$work/tmp"
}

U=(VCL_ENABLE_UNSTABLE=1)
Z=(-Z unstable-options)
measure full -- "$suite"
measure full_one_worker -- "$suite" --test-threads 1
measure backtraces FAKE_VRIN_FAULT="exit 3" FAKE_VRIN_STDOUT="out" FAKE_VRIN_STDERR="err" VCL_BACKTRACE=full -- "$suite"
measure backtraces_short FAKE_VRIN_FAULT="exit 3" VCL_BACKTRACE=1 -- "$suite"
measure nested_output FAKE_VRIN_FAULT=nest -- "$suite"
measure flood FAKE_VRIN_FAULT=flood -- "$suite"
measure past_limit FAKE_VRIN_FAULT="write 16777217 16777217 0 ff ff" -- "$suite" --test-threads 2
measure timed_out FAKE_VRIN_FAULT=hang VCL_CHILD_TIMEOUT=1 -- "$suite"
for format in json junit terse; do
  measure "format_$format" FAKE_VRIN_FAULT="exit 3" "${U[@]}" -- "$suite" "${Z[@]}" --format "$format" --show-output
done
measure fail_fast FAKE_VRIN_FAULT="exit 3" "${U[@]}" -- "$suite" "${Z[@]}" --fail-fast --shuffle
measure help -- "$suite" --help
measure list -- "$suite" --list
measure cli_error -- "$suite" --no-such-option
measure no_threads -- "$without_threads" "$suite"
measure no_threads_failing FAKE_VRIN_FAULT="exit 3" VCL_BACKTRACE=full -- "$without_threads" "$suite"
measure no_threads_nested_output FAKE_VRIN_FAULT=nest -- "$without_threads" "$suite"
# Under a small stack size limit the runner runs on a thread of its own.
small=(/bin/sh -c 'ulimit -s 64 && exec "$0" "$@"' "$suite")
measure runner_thread_failing FAKE_VRIN_FAULT="exit 3" VCL_BACKTRACE=full -- "${small[@]}"
measure runner_thread_nested_output FAKE_VRIN_FAULT=nest -- "${small[@]}"
# The clean-up after a signal: a run whose vrins hang, signalled once all have started.
(
  cd "$root"
  # timeout passes the signal on to the suite, and ends the run should the suite not end.
  timeout 60 env VCL_BIN_EXE_vrin="$fake" FAKE_VRIN_REAL="$vrin" TMPDIR="$work/tmp" FAKE_VRIN_FAULT=hang \
    STACK_USE_LOG="$work/signal.log" STACK_USE_PROGRAM="$suite" LD_PRELOAD="$work/stack_use.so" "$suite" \
    --test-threads 4 >/dev/null 2>&1 &
  pid=$!
  sleep 1
  kill -TERM "$pid"
  wait "$pid" || true
)

# The deepest use per kind of thread: the main thread, a case's (named after the case), and
# those named as the process is: the interruption thread, and under a small limit also the
# runner's own thread (the deeper of the two, in the runs named runner_thread_*).
awk '
  function kind(k, n, path) {
    if (k == "main") return "main thread"
    if (n !~ /^version_chang/) return "case threads"
    return path ~ /^runner_thread/ ? "runner thread" : "interruption"
  }
  {
    path = FILENAME; sub(/.*\//, "", path); sub(/\.log$/, "", path)
    k = kind($1, $2, path)
    if ($3 > most[k]) { most[k] = $3; where[k] = path; size[k] = $4 }
  }
  END { for (k in most) printf "%-14s %4d KiB of %5d KiB (%s)\n", k, most[k] / 1024, size[k] / 1024, where[k] }
' "$work"/*.log | sort

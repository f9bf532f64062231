#!/usr/bin/env bash
# Runs the suite of two builds on one matrix of invocations and compares, byte for byte, what
# each printed on standard output and standard error, its exit status and the log file of
# --logfile, after normalising what varies from one run to the next: durations, thread ids,
# temporary names and the line and column of a failure report's source position (the file
# stays). Meant for a change that must not alter a byte of what the suite prints.
#
#   tools/compare_builds.sh [--ignore-err-line LINE]... OLD_BUILD NEW_BUILD
#
# --ignore-err-line LINE, given any number of times, leaves every line of standard error
# that is exactly LINE (after the normalising) out of both sides before they are compared:
# for a change that adds such a line on purpose, whose proof is then that nothing else
# changed. Standard output, the status and the log file are always compared whole.
#
# Both suites run against the same programs: NEW_BUILD/vrin for healthy runs and
# NEW_BUILD/tests/support/fake_vrin (which execs that vrin when it does not misbehave) for
# failing ones. Runs start from the repository root, with the same argv[0], a private
# TMPDIR and a fixed environment. A parallel run whose lines may come in any order is
# compared with its lines sorted. Prints one line per invocation that differs (and keeps its
# files), then a summary; exits 0 when nothing differs, 1 otherwise, 2 on bad arguments.
set -u

ignored_err=()
while [ $# -gt 0 ] && [ "$1" = --ignore-err-line ]; do
  if [ $# -lt 2 ]; then
    echo "usage: $0 [--ignore-err-line LINE]... OLD_BUILD NEW_BUILD" >&2
    exit 2
  fi
  ignored_err+=(-e "$2")
  shift 2
done
if [ $# -ne 2 ]; then
  echo "usage: $0 [--ignore-err-line LINE]... OLD_BUILD NEW_BUILD" >&2
  exit 2
fi
old_build=$(realpath "$1")
new_build=$(realpath "$2")
for program in "$old_build/version_changelog" "$new_build/version_changelog" "$new_build/vrin" \
  "$new_build/tests/support/fake_vrin"; do
  if [ ! -x "$program" ]; then
    echo "missing $program" >&2
    exit 2
  fi
done
root=$(cd "$(dirname "$0")/.." && pwd)
vrin="$new_build/vrin"
fake="$new_build/tests/support/fake_vrin"

work=$(mktemp -d "${TMPDIR:-/tmp}/vcl-compare-XXXXXX")
kept="$work/differences"
trap 'rm -rf "$work/bin" "$work/tmp" "$work/run"' EXIT
mkdir -p "$work/bin" "$kept"
export LC_ALL=C

total=0
differ=0

# Replaces what varies between runs by fixed text, reading standard input.
normalise() {
  sed -E \
    -e 's/finished in [0-9]+\.[0-9]+s/finished in N.NNs/g' \
    -e 's/<[0-9]+\.[0-9]+s>/<N.NNNs>/g' \
    -e 's/"exec_time": [0-9.e+-]+/"exec_time": N/g' \
    -e 's/ time="[0-9.e+-]+"/ time="N"/g' \
    -e "s/' \\([0-9]+\\) panicked at ([^:]*):[0-9]+:[0-9]+:/' (TID) panicked at \\1:L:C:/g" \
    -e 's/\.tmp[A-Za-z0-9]{6}/.tmpXXXXXX/g'
}

# run_side SIDE SORTED ENV... -- ARGS...: one run of SIDE's suite; leaves the normalised
# streams, status and log in $work/run/SIDE.*
run_side() {
  local side=$1 sorted=$2
  shift 2
  local -a env_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    env_args+=("$1")
    shift
  done
  shift
  local build=$old_build
  [ "$side" = new ] && build=$new_build
  ln -sfn "$build/version_changelog" "$work/bin/version_changelog"
  rm -rf "$work/tmp" "$work/log.txt"
  mkdir -p "$work/tmp"
  local out="$work/run/$side"
  (cd "$root" && env -i PATH="$PATH" HOME="${HOME:-/nonexistent}" TMPDIR="$work/tmp" LC_ALL=C \
    VCL_BIN_EXE_vrin="$vrin" FAKE_VRIN_REAL="$vrin" "${env_args[@]}" \
    timeout 900 "$work/bin/version_changelog" "$@" >"$out.raw_out" 2>"$out.raw_err")
  echo $? >"$out.status"
  local stream
  for stream in out err; do
    if [ "$sorted" = 1 ]; then
      normalise <"$out.raw_$stream" | sort >"$out.$stream"
    else
      normalise <"$out.raw_$stream" >"$out.$stream"
    fi
    rm -f "$out.raw_$stream"
  done
  if [ "${#ignored_err[@]}" -gt 0 ]; then
    # grep ends with 1 when it keeps no line: an empty standard error is no error.
    grep -v -x -F "${ignored_err[@]}" <"$out.err" >"$out.err_kept" || true
    mv "$out.err_kept" "$out.err"
  fi
  if [ -e "$work/log.txt" ]; then normalise <"$work/log.txt" >"$out.log"; else echo "(no log file)" >"$out.log"; fi
  if [ -n "$(ls -A "$work/tmp")" ]; then echo "left in TMPDIR: $(ls -A "$work/tmp")" >>"$out.log"; fi
}

# compare NAME ENV... -- ARGS...: runs both suites the same way and compares.
compare_as() {
  local sorted=$1 name=$2
  shift 2
  total=$((total + 1))
  rm -rf "$work/run"
  mkdir -p "$work/run"
  run_side old "$sorted" "$@"
  run_side new "$sorted" "$@"
  local what same=1
  for what in status out err log; do
    if ! cmp -s "$work/run/old.$what" "$work/run/new.$what"; then
      same=0
      echo "DIFFERS: $name ($what)"
    fi
  done
  if [ "$same" = 0 ]; then
    differ=$((differ + 1))
    mkdir -p "$kept/$name"
    cp "$work/run"/* "$kept/$name/"
  fi
}
compare() { compare_as 0 "$@"; }
compare_sorted() { compare_as 1 "$@"; }

U=(VCL_ENABLE_UNSTABLE=1)
Z=(-Z unstable-options)
S=(--test-threads 1)

# ---- Healthy runs, listings, help ----------------------------------------------------
compare pretty -- "${S[@]}"
compare terse -- -q "${S[@]}"
compare quiet_long -- --quiet "${S[@]}"
compare json "${U[@]}" -- "${Z[@]}" --format json "${S[@]}"
compare junit "${U[@]}" -- "${Z[@]}" --format junit "${S[@]}"
for format in pretty terse json junit; do
  compare "show_output_$format" "${U[@]}" -- "${Z[@]}" --format "$format" --show-output "${S[@]}"
  compare "list_$format" "${U[@]}" -- "${Z[@]}" --list --format "$format"
  compare "list_ignored_$format" "${U[@]}" -- "${Z[@]}" --list --ignored --format "$format"
done
compare nocapture -- --nocapture "${S[@]}"
compare no_capture -- --no-capture "${S[@]}"
compare list -- --list
compare help -- --help
compare help_short -- -h
compare filters -- sentinel version "${S[@]}"
compare filters_list -- --list sentinel version
compare exact -- --exact sentinel_equal_no_emit no_perch "${S[@]}"
compare exact_none -- --exact sentinel_equal
compare skip -- --skip sentinel --skip remind "${S[@]}"
compare skip_exact -- --exact --skip version_remind_rollback_round_trip version_remind_rollback_round_trip
compare ignored -- --ignored
compare include_ignored -- --include-ignored "${S[@]}"
compare bench -- --bench "${S[@]}"
compare bench_test -- --bench --test --exact sentinel_equal_no_emit
compare shuffle_seed "${U[@]}" -- "${Z[@]}" --shuffle-seed 5 "${S[@]}"
compare shuffle_seed_terse "${U[@]}" -- "${Z[@]}" --shuffle-seed 123456789 -q "${S[@]}"
compare shuffle_env "${U[@]}" VCL_TEST_SHUFFLE_SEED=7 -- "${Z[@]}" "${S[@]}"
compare color_always -- --color always "${S[@]}"
compare color_always_terse -- --color=always -q "${S[@]}"
compare report_time "${U[@]}" -- "${Z[@]}" --report-time "${S[@]}"
compare ensure_time "${U[@]}" VCL_TEST_TIME_INTEGRATION=0,0 -- "${Z[@]}" --ensure-time "${S[@]}"
compare ensure_time_json "${U[@]}" VCL_TEST_TIME_INTEGRATION=0,0 -- "${Z[@]}" --ensure-time --format json "${S[@]}"
compare ensure_time_junit "${U[@]}" VCL_TEST_TIME_INTEGRATION=0,0 -- "${Z[@]}" --ensure-time --format junit "${S[@]}"
compare_sorted parallel_pretty -- --test-threads 4
compare parallel_terse -- -q --test-threads 4
compare_sorted parallel_json "${U[@]}" -- "${Z[@]}" --format json --test-threads 3

# ---- Command-line and environment errors -----------------------------------------------
compare err_bogus -- --bogus
compare err_short -- -qx
compare err_flag_value -- --list=yes
compare err_missing -- --logfile
compare err_twice -- --exact --exact
compare err_z_gate -- "${Z[@]}"
compare err_format_gate -- --format json
compare err_format_value "${U[@]}" -- "${Z[@]}" --format xml
compare err_threads_zero -- --test-threads 0
compare err_threads_text -- --test-threads x
compare err_threads_env VCL_TEST_THREADS=0 --
compare err_seed_env "${U[@]}" VCL_TEST_SHUFFLE_SEED=x -- "${Z[@]}"
compare err_time_env "${U[@]}" VCL_TEST_TIME_INTEGRATION=2 -- "${Z[@]}" --ensure-time
compare err_child_timeout VCL_CHILD_TIMEOUT=1.5 --
compare err_not_utf8 -- $'\xff'

# ---- The deprecated log file -----------------------------------------------------------
compare logfile_run -- --logfile "$work/log.txt" "${S[@]}"
compare logfile_list -- --logfile "$work/log.txt" --list
compare logfile_json "${U[@]}" -- "${Z[@]}" --logfile "$work/log.txt" --format json "${S[@]}"
compare logfile_dir -- --logfile /nonexistent-directory/log.txt
compare logfile_devfull -- --logfile /dev/full "${S[@]}"

# ---- Failing runs through the fake vrin --------------------------------------------------
F=(VCL_BIN_EXE_vrin="$fake")
# Standard output and error with invalid bytes, a quote, and a sequence cut short at the end.
texts=(FAKE_VRIN_STDOUT=$'out "quoted"\n\xff\tend \xe2\x82' FAKE_VRIN_STDERR=$'usage: \xc3\xa9 Semver \xe2')
for format in pretty terse json junit; do
  compare "exit1_$format" "${U[@]}" "${F[@]}" FAKE_VRIN_FAULT="exit 1" "${texts[@]}" -- \
    "${Z[@]}" --format "$format" "${S[@]}"
  compare "exit0_show_$format" "${U[@]}" "${F[@]}" FAKE_VRIN_FAULT="exit 0" "${texts[@]}" -- \
    "${Z[@]}" --format "$format" --show-output "${S[@]}"
  compare "kill_$format" "${U[@]}" "${F[@]}" FAKE_VRIN_FAULT=kill -- "${Z[@]}" --format "$format" "${S[@]}"
done
compare exit1_nocapture "${F[@]}" FAKE_VRIN_FAULT="exit 1" "${texts[@]}" -- --nocapture "${S[@]}"
compare exit2_remind "${F[@]}" FAKE_VRIN_FAULT="exit 2" FAKE_VRIN_ON="version-remind not-a-version" \
  "${texts[@]}" -- "${S[@]}"
compare exit1_fail_fast "${U[@]}" "${F[@]}" FAKE_VRIN_FAULT="exit 1" "${texts[@]}" -- "${Z[@]}" --fail-fast "${S[@]}"
compare exit1_logfile "${F[@]}" FAKE_VRIN_FAULT="exit 1" -- --logfile "$work/log.txt" "${S[@]}"
compare echo_sentinel "${F[@]}" FAKE_VRIN_FAULT=echo-sentinel -- "${S[@]}"
compare delete_sentinel "${F[@]}" FAKE_VRIN_FAULT=delete-sentinel -- "${S[@]}"
compare more_done "${F[@]}" FAKE_VRIN_FAULT="more-done test-live-psyche" -- "${S[@]}"
compare nest "${F[@]}" FAKE_VRIN_FAULT=nest -- "${S[@]}"
compare wrong_block "${F[@]}" FAKE_VRIN_FAULT="exit 0" FAKE_VRIN_STDOUT='{"decision":"block","reason":"{old} only"}' \
  -- "${S[@]}"
compare not_json "${F[@]}" FAKE_VRIN_FAULT="exit 0" FAKE_VRIN_STDOUT=$'"decision":"block" \xff' -- "${S[@]}"
compare child_timeout "${F[@]}" FAKE_VRIN_FAULT=hang VCL_CHILD_TIMEOUT=1 -- --exact version_remind_missing_arg_exits_nonzero
compare flood "${F[@]}" FAKE_VRIN_FAULT=flood -- "${S[@]}"
compare flood_json "${U[@]}" "${F[@]}" FAKE_VRIN_FAULT=flood -- "${Z[@]}" --format json "${S[@]}"
# Many MiB quoted: every run writes 16 MiB of a byte that is never valid UTF-8 on each stream.
big=(FAKE_VRIN_FAULT="write 16777216 16777216 0 ff ff")
compare big_pretty "${F[@]}" "${big[@]}" -- "${S[@]}"
for format in terse json junit; do
  compare "big_first_install_$format" "${U[@]}" "${F[@]}" "${big[@]}" -- "${Z[@]}" --format "$format" \
    --exact first_install_silent_writes_sentinel
done
# One worker: with two, the two cases may finish in either order.
compare big_cut_ends "${F[@]}" FAKE_VRIN_FAULT="write 16777216 16777216 2 e2 e2" -- \
  --exact first_install_silent_writes_sentinel version_remind_non_semver_exits_1 "${S[@]}"
compare too_much "${F[@]}" FAKE_VRIN_FAULT="write 16777217 0 0" -- --exact sentinel_equal_no_emit

if [ "$differ" -eq 0 ]; then
  echo "$total invocations, none differs"
  rm -rf "$work"
  exit 0
fi
echo "$total invocations, $differ differ (their files in $kept)"
exit 1

#!/bin/bash
# Runs the built suite many times against the misbehaving fake vrin and ends each run early in
# a random way: a signal (SIGINT, SIGTERM, SIGHUP or SIGQUIT, to the suite's pid or to its
# process group) at a random moment, fail-fast, or a reader that goes away. Half the runs
# also have every vrin leave processes behind, in one of the ways a plugin detaches its
# background work (its own session, a double fork, a process group of its own; holding its
# outputs or not; deaf to SIGTERM; twenty at once; detaching late). After every run its
# private TMPDIR must be empty and no process of the run may be left (run_probe adopts
# every orphan and looks at the fake vrins' process groups).
#
#   tools/stress_clean_exit.sh [BUILD_DIR] [RUNS]     (defaults: build, 100)
#
# Stops starting runs after 110 seconds. Exits 1 if anything was left behind, a run stalled
# or ended otherwise than expected, 2 when the built programs are missing; prints one line per problem and a summary.
set -u

build=${1:-build}
runs=${2:-100}
suite="$build/version_changelog"
probe="$build/tests/clean_exit/run_probe"
fake="$build/tests/support/fake_vrin"
for program in "$suite" "$probe" "$fake"; do
  if [ ! -x "$program" ]; then
    echo "missing $program: build the suite and the clean_exit tests first" >&2
    exit 2
  fi
done
fake=$(realpath "$fake")

budget_end=$((SECONDS + 110))
work=$(mktemp -d "${TMPDIR:-/tmp}/vcl-stress-XXXXXX")
trap 'rm -rf "$work"' EXIT

done_runs=0 leftover_dirs=0 orphans=0 stalled=0 unexpected=0 signalled=0 slowest_ms=0
declare -A kinds=()
signals=(INT TERM HUP QUIT)
numbers=(2 15 1 3)
leave_styles=("group hold" "setsid hold" "setsid quiet" "double-fork hold" "new-group hold"
  "setsid hold stubborn" "setsid quiet count 20" "new-group hold after 50")

for ((run = 1; run <= runs; run++)); do
  if ((SECONDS >= budget_end)); then
    echo "time budget spent after $done_runs runs"
    break
  fi
  tmp="$work/tmp$run" marks="$work/marks$run"
  mkdir -p "$tmp" "$marks"
  threads=$((RANDOM % 16 + 1))
  args=(-Z unstable-options --test-threads "$threads" --shuffle-seed "$RANDOM$RANDOM")
  # Nothing of a run may be left 2 seconds after it ended (or after its signal).
  probe_args=(--marks "$marks" --deadline-ms 20000 --grace-ms 2000)
  env_args=()
  expect=""
  case $((RANDOM % 4)) in
    0 | 1)
      which=$((RANDOM % 4))
      kind="SIG${signals[which]}"
      probe_args+=(--await $((RANDOM % 2)) --after-ms $((RANDOM % 300)) --signal "${numbers[which]}")
      if ((RANDOM % 2)); then probe_args+=(--to group); kind+="/group"; else kind+="/pid"; fi
      env_args+=(FAKE_VRIN_FAULT=random)
      expect="ended: signal ${numbers[which]}"
      ((signalled++))
      ;;
    2)
      kind="fail-fast"
      args+=(--fail-fast)
      env_args+=(FAKE_VRIN_FAULT=fail-first "FAKE_VRIN_DELAY=0.0$((RANDOM % 10))")
      expect="ended: exit 101"
      ;;
    3)
      kind="closed-reader"
      probe_args+=(--close-after $((RANDOM % 40 + 1)))
      env_args+=(FAKE_VRIN_FAULT=fail-first FAKE_VRIN_AWAIT_GO=1)
      expect="ended: exit 101"
      ;;
  esac
  if ((RANDOM % 2)); then
    leave=${leave_styles[RANDOM % ${#leave_styles[@]}]}
    env_args+=("FAKE_VRIN_LEAVE=$leave")
    kind+=" +left"
  fi
  kinds[$kind]=$((${kinds[$kind]:-0} + 1))

  report=$(env -u VCL_TEST_THREADS -u VCL_TEST_NOCAPTURE -u VCL_RUNNER -u FAKE_VRIN_AWAIT_GO -u FAKE_VRIN_DELAY \
    -u FAKE_VRIN_LEAVE -u FAKE_VRIN_WHEN -u FAKE_VRIN_ON \
    TMPDIR="$tmp" VCL_BIN_EXE_vrin="$fake" VCL_ENABLE_UNSTABLE=1 FAKE_VRIN_MARKS="$marks" "${env_args[@]}" \
    "$probe" "${probe_args[@]}" -- "$suite" "${args[@]}")
  ((done_runs++))

  ended=$(sed -n 's/^ended: //p' <<<"$report")
  left=$(sed -n 's/^left: //p' <<<"$report")
  gone=$(sed -n 's/^gone-after-ms: //p' <<<"$report")
  if [ "$ended" = stalled ]; then
    ((stalled++))
    echo "run $run ($kind, $threads workers): stalled"
  elif [ "ended: $ended" != "$expect" ] && [ "$ended" != "exit 101" ]; then
    # A signal may come after the run has ended by itself (every case failed at once).
    ((unexpected++))
    echo "run $run ($kind, $threads workers): ended: $ended, expected $expect"
  fi
  if [ "$left" != none ]; then
    orphans=$((orphans + left))
    echo "run $run ($kind, $threads workers): $left processes left"
  fi
  if [ -n "$(ls -A "$tmp")" ]; then
    ((leftover_dirs += $(ls -A "$tmp" | wc -l)))
    echo "run $run ($kind, $threads workers): left in TMPDIR: $(ls -A "$tmp" | tr '\n' ' ')"
  fi
  if [[ $kind == SIG* && -n $gone ]] && ((gone > slowest_ms)); then slowest_ms=$gone; fi
  rm -rf "$tmp" "$marks"
done

echo "runs: $done_runs ($(for k in "${!kinds[@]}"; do printf '%s %s, ' "$k" "${kinds[$k]}"; done | sed 's/, $//'))"
echo "left-over directories: $leftover_dirs"
echo "left-over processes: $orphans"
echo "stalled runs: $stalled"
echo "unexpected endings: $unexpected"
echo "slowest signalled run, signal to nothing left: ${slowest_ms} ms"
if ((leftover_dirs + orphans + stalled + unexpected > 0)); then exit 1; fi
exit 0

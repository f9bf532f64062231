#!/bin/sh
# Holds the Release executables to their floors, side by side on this machine in one run:
#
#   full   build/version_changelog (all cases against build/vrin)   vs  bench/floor    <= 1.15x
#   vrin   build/vrin hook-idle on the block path                   vs  floor_stand_in <= 1.05x
#   list   build/version_changelog --list                           vs  floor_return0  <= 1.3x
#   rss    peak resident memory: full run <= 8 MiB, one vrin run <= 4 MiB
#   loop   runner cost per case with 13, 1,000 and 100,000 synthetic cases: flat, and
#          <= 1.5x one thread created, named and joined (Google Benchmark)
#
# Whole-process times come from hyperfine: ROUNDS rounds (default 10), each with a warm-up
# and RUNS runs (default 10) of both commands, the order of the two swapped every round so
# that neither always runs second; the figure is the median of all runs of a command.
#
# Usage, from the repository root:
#   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVCL_BUILD_BENCH=ON && cmake --build build
#   bench/compare.sh [BUILD_DIR]
# Needs hyperfine, python3 and /usr/bin/time. Exit status 0 when every goal is met, 1 when
# one is missed, 2 when the comparison could not run.
set -eu

build=${1:-build}
# The suite runs the vrin beside it, directly, with its default settings.
unset VCL_BIN_EXE_vrin VCL_RUNNER VCL_TEST_THREADS VCL_TEST_NOCAPTURE VCL_TEST_SHUFFLE VCL_TEST_SHUFFLE_SEED
rounds=${ROUNDS:-10}
runs=${RUNS:-10}

for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "compare.sh: $tool is required" >&2; exit 2; }
done
for exe in version_changelog vrin bench/floor bench/floor_stand_in bench/floor_return0 \
           bench/floor_shell bench/runner_overhead_bench; do
  [ -x "$build/$exe" ] || { echo "compare.sh: $build/$exe is not built (configure with -DVCL_BUILD_BENCH=ON)" >&2; exit 2; }
done
[ -f tests/fixtures/version_changelog_block_reference.txt ] ||
  { echo "compare.sh: run from the repository root" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One block-path home, restored before every timed run of either stand-in.
home=$work/home
printf '{"session_id":"test-session"}' > "$work/payload"
prepare="$build/bench/floor --prepare $home"
$prepare

# Times one pair: compare NAME GOAL SHELL CMD_A CMD_B [PREPARE]. SHELL "none" runs the
# commands directly; otherwise it is the program that starts them (hyperfine subtracts its
# cost): floor_shell, which only redirects standard input and execs, because a real shell's
# start-up is larger and noisier than a run of vrin.
compare() {
  name=$1 goal=$2 shell=$3 a=$4 b=$5 prep=${6:-}
  i=0
  while [ "$i" -lt "$rounds" ]; do
    if [ $((i % 2)) -eq 0 ]; then first=$a second=$b; else first=$b second=$a; fi
    set -- --style none --warmup 3 --runs "$runs" --export-json "$work/$name.$i.json"
    if [ "$shell" = none ]; then set -- "$@" -N; else set -- "$@" --shell "$shell"; fi
    if [ -n "$prep" ]; then set -- "$@" --prepare "$prep"; fi
    # hyperfine's warnings about noise go to a log, shown only when it fails.
    hyperfine "$@" "$first" "$second" >/dev/null 2>>"$work/hyperfine.log" ||
      { cat "$work/hyperfine.log" >&2; echo "compare.sh: hyperfine failed on $name" >&2; exit 2; }
    i=$((i + 1))
  done
  python3 - "$name" "$goal" "$a" "$b" "$work"/"$name".*.json <<'EOF' >> "$work/results"
import json, statistics, sys
name, goal, a, b, files = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
times = {a: [], b: []}
cpu = {a: [], b: []}
for path in files:
    for result in json.load(open(path))["results"]:
        times[result["command"]].extend(result["times"])
        cpu[result["command"]].append(result["user"] + result["system"])
ma, mb = statistics.median(times[a]) * 1e3, statistics.median(times[b]) * 1e3
ratio = ma / mb
# CPU time (user and system, children included, mean per round) is the steadier figure on a
# busy machine; the goal is judged on wall-clock time.
ca, cb = statistics.median(cpu[a]) * 1e3, statistics.median(cpu[b]) * 1e3
print(f"{name:5} {ma:9.3f} ms vs {mb:9.3f} ms  = {ratio:5.2f}x  (goal <= {goal}x) "
      f"{'met' if ratio <= goal else 'MISSED'}  [{len(times[a])} runs each; "
      f"cpu {ca:.3f} ms vs {cb:.3f} ms = {ca / cb:.2f}x]")
EOF
}

: > "$work/results"
compare full 1.15 none "$build/version_changelog" "$build/bench/floor $build/bench/floor_stand_in"

export ZOR_HOME="$home" REZAZU_PLUGIN_ROOT="$home" HOME="$home" USERPROFILE="$home"
export ZOR_OVERRIDE_PKG_VERSION=1.10.10 ZOR_TRAMPOLINE_GUARD=1
unset VRIN_ECHO_COMMUNE VRIN_SESSION_ID VRIN_HANDOFF_CHILD VRIN_SKIP_RESUME
shell=$(cd "$build/bench" && pwd)/floor_shell
compare vrin 1.05 "$shell" "$build/vrin hook-idle < $work/payload" \
  "$build/bench/floor_stand_in < $work/payload" "$prepare"
# Both must have taken the block path: a decision on standard output, the Sentinel moved on.
$prepare
[ "$("$build/vrin" hook-idle < "$work/payload" | head -c 20)" = '{"decision":"block",' ] ||
  { echo "compare.sh: $build/vrin did not take the block path" >&2; exit 2; }

compare list 1.3 none "$build/version_changelog --list" "$build/bench/floor_return0"

# Peak resident set (KiB, as /usr/bin/time reports it): the largest of five runs.
peak() {
  max=0
  for _ in 1 2 3 4 5; do
    [ -z "${prep:-}" ] || $prep
    kib=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null < "$work/payload" | tail -n 1)
    [ "$kib" -gt "$max" ] && max=$kib
  done
  echo "$max"
}
prep=$prepare
vrin_kib=$(peak "$build/vrin" hook-idle)
prep=
unset ZOR_HOME REZAZU_PLUGIN_ROOT HOME USERPROFILE ZOR_OVERRIDE_PKG_VERSION ZOR_TRAMPOLINE_GUARD
full_kib=$(peak "$build/version_changelog")
python3 - "$full_kib" "$vrin_kib" <<'EOF' >> "$work/results"
import sys
for name, kib, goal in (("rss full", int(sys.argv[1]), 8), ("rss vrin", int(sys.argv[2]), 4)):
    mib = kib / 1024
    print(f"{name:9} {mib:6.2f} MiB  (goal <= {goal} MiB) {'met' if mib <= goal else 'MISSED'}")
EOF

# The run loop against one named thread; medians of five repetitions.
"$build/bench/runner_overhead_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json > "$work/loop.json" 2>/dev/null
python3 - "$work/loop.json" <<'EOF' >> "$work/results"
import json, sys
rows = [r for r in json.load(open(sys.argv[1]))["benchmarks"] if r.get("aggregate_name") == "median"]
thread = next(r for r in rows if r["name"].startswith("BM_NamedThread"))
loops = {int(r["name"].split("/")[1]): r for r in rows if r["name"].startswith("BM_RunnerLoop")}
fixed = loops.pop(0)
print(f"thread   {thread['real_time']:8.2f} us wall, {thread['cpu_time']:6.2f} us cpu to create, name and join one thread")
print(f"loop     {fixed['real_time']:8.2f} us wall, {fixed['cpu_time']:6.2f} us cpu for a run of no case")
worst = 0.0
per_case = []
for count, r in sorted(loops.items()):
    wall, cpu = r["real_time"] / count, r["cpu_time"] / count
    per_case.append(wall)
    worst = max(worst, wall / thread["real_time"])
    print(f"loop     {wall:8.2f} us wall, {cpu:6.2f} us cpu per case with {count:>6} cases"
          f" = {wall / thread['real_time']:4.2f}x wall, {cpu / thread['cpu_time']:4.2f}x cpu of a thread")
print(f"loop     per-case spread {max(per_case) / min(per_case):4.2f}x across sizes; worst {worst:4.2f}x a thread"
      f" (goal <= 1.5x) {'met' if worst <= 1.5 else 'MISSED'}")
EOF

cat "$work/results"
! grep -q MISSED "$work/results"

#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS seconds (default 60), one
# after another, each from a temporary copy of its committed seed corpus so that runs do not
# grow the repository. Prints libFuzzer's closing figures per target and exits non-zero when
# any target finds a crash, a leak or a timeout; the input that did it is kept under
# build-fuzz/artifacts/<target>/. Each target runs in a directory of its own, which is also
# its TMPDIR, so whatever else it or libFuzzer writes goes there and is removed at the end.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

tools/install_fuzz_deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Crash reports name functions and lines when a symbolizer is at hand.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for candidate in /usr/lib/llvm-16/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      export ASAN_SYMBOLIZER_PATH="$(readlink -f "$candidate")"
      break
    fi
  done
fi

# The corpora grow by a file for every new input found: in memory when possible, where that
# costs nothing, rather than on a disk shared with builds.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work="$(mktemp -d -p /dev/shm)"
else
  work="$(mktemp -d)"
fi
trap 'rm -rf "$work"' EXIT
failed=()
for fuzzer in build-fuzz/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name="${fuzzer##*/fuzz_}"
  seeds="fuzz/corpus/$name"
  if [ ! -d "$seeds" ]; then
    echo "$name: no seed corpus in $seeds" >&2
    failed+=("$name")
    continue
  fi
  corpus="$work/$name"
  artifacts="$root/build-fuzz/artifacts/$name"
  run_dir="$work/$name.run"
  mkdir -p "$corpus" "$artifacts" "$run_dir"
  cp -R "$seeds/." "$corpus/"
  log="$work/$name.log"
  if (cd "$run_dir" && TMPDIR="$run_dir" "$root/$fuzzer" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus") >"$log" 2>&1; then
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "$name: ok, ${runs:-?} runs in ${seconds}s; ${done_line#*DONE }"
  else
    echo "$name: FAILED; the last lines of its log:" >&2
    tail -n 40 "$log" >&2
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi

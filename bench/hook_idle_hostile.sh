#!/usr/bin/env bash
# Peak resident set and wall time of one `vrin hook-idle` run that announces an update, in
# three product homes: a normal one (the six releases of the acceptance cases), one whose
# changelog holds 64 MB of 2,000,000 distinct release headings that all lie inside the
# update, and one with a 50 MB info.json in a second Perch beside the valid one. Each run is
# measured with `/usr/bin/time -f '%M KiB %e s'` on a fresh Sentinel; the best of RUNS runs
# (default 3) is printed, with the run's standard error.
#
# usage: bench/hook_idle_hostile.sh [path/to/vrin]      (default: build/vrin)
set -euo pipefail

vrin=$(realpath "${1:-build/vrin}")
runs="${RUNS:-3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A home with the Perch "bench-vrin" for the session "bench-session" and its payload.
make_home() {
  local home="$work/$1"
  mkdir -p "$home/vrinery/bench-vrin"
  : >"$home/vrinery/bench-vrin/ready"
  printf '{"vrin_id":"bench-vrin","session_id":"bench-session"}' >"$home/vrinery/bench-vrin/info.json"
  printf '{"session_id":"bench-session"}' >"$home/payload.json"
}

make_home normal
awk 'BEGIN {
  print "# Changelog\n"
  for (i = 10; i >= 5; i--) printf "## [1.10.%d] - 2026-05-%02d\n\n- Entry.\n\n", i, i + 6
}' >"$work/normal/CHANGELOG.md"

# 32 bytes per release: "## [1.<i/1000>.<i%1000>] - 2026-05-16" and an entry that fills
# the rest, newest first.
make_home headings
awk 'BEGIN {
  for (i = 2000000; i >= 1; i--) {
    heading = sprintf("## [1.%d.%d] - 2026-05-16", int(i / 1000), i % 1000)
    printf "%s\n%s\n", heading, substr("- entry", 1, 30 - length(heading))
  }
}' >"$work/headings/CHANGELOG.md"

make_home record
cp "$work/normal/CHANGELOG.md" "$work/record/CHANGELOG.md"
mkdir -p "$work/record/vrinery/big"
: >"$work/record/vrinery/big/ready"
{
  printf '{"vrin_id":"big","session_id":"other-session","pad":"'
  head -c 50000000 /dev/zero | tr '\0' 'x'
  printf '"}'
} >"$work/record/vrinery/big/info.json"

measure() {
  local name="$1" old="$2" new="$3" home="$work/$1" best="" line
  for ((i = 0; i < runs; i++)); do
    printf '{"version":"%s"}' "$old" >"$home/last-seen-version.json"
    line=$(ZOR_HOME="$home" REZAZU_PLUGIN_ROOT="$home" ZOR_OVERRIDE_PKG_VERSION="$new" \
      /usr/bin/time -f '%M KiB %e s' -o "$work/time" "$vrin" hook-idle \
      <"$home/payload.json" 2>"$work/err" | grep -o '<step_count>[0-9]*</step_count>' || true)
    read -r kib _ seconds _ <"$work/time"
    if [ -z "$best" ] || [ "$kib" -lt "${best%% *}" ]; then best="$kib KiB $seconds s $line"; fi
  done
  printf '%-9s %s  stderr: %s\n' "$name" "$best" "$(tr '\n' '|' <"$work/err")"
}

printf 'changelog %s bytes, record %s bytes\n' "$(stat -c %s "$work/headings/CHANGELOG.md")" \
  "$(stat -c %s "$work/record/vrinery/big/info.json")"
measure normal 1.10.9 1.10.10
measure headings 1.0.0 2.0.0
measure record 1.10.9 1.10.10

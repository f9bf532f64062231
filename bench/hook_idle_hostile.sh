#!/usr/bin/env bash
# Peak resident set and wall time of one `vrin hook-idle` run that announces an update, in
# four product homes: a normal one (the six releases of the acceptance cases), one whose
# changelog holds 64 MB of 2,000,000 distinct release headings that all lie inside the
# update, one whose 64 MB changelog packs the most distinct releases a line can name
# ("## 1.0.N", 16 bytes), and one with a 50 MB info.json in a second Perch beside the valid
# one. Each run is measured with `/usr/bin/time -f '%M KiB %e s'` on a fresh Sentinel; the
# least memory and the least time of RUNS runs (default 3) are printed, with the step count
# announced and what the last run wrote on standard error.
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

make_home dense
awk 'BEGIN { for (n = 10000000; n < 14000000; n++) printf "## 1.0.%d\n", n }' \
  >"$work/dense/CHANGELOG.md"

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
  local name="$1" old="$2" new="$3" home="$work/$1" least_kib="" least_seconds="" steps
  for ((i = 0; i < runs; i++)); do
    printf '{"version":"%s"}' "$old" >"$home/last-seen-version.json"
    steps=$(ZOR_HOME="$home" REZAZU_PLUGIN_ROOT="$home" ZOR_OVERRIDE_PKG_VERSION="$new" \
      /usr/bin/time -f '%M KiB %e s' -o "$work/time" "$vrin" hook-idle \
      <"$home/payload.json" 2>"$work/err" | grep -o '<step_count>[0-9]*</step_count>' || true)
    read -r kib _ seconds _ <"$work/time"
    if [ -z "$least_kib" ] || [ "$kib" -lt "$least_kib" ]; then least_kib="$kib"; fi
    if [ -z "$least_seconds" ] || awk -v a="$seconds" -v b="$least_seconds" 'BEGIN { exit !(a < b) }'; then
      least_seconds="$seconds"
    fi
  done
  printf '%-9s %9s KiB %6s s  %s  stderr: %s\n' "$name" "$least_kib" "$least_seconds" \
    "${steps:-no decision}" "$(sed "s|$work|HOMES|" "$work/err" | tr '\n' '|')"
}

printf 'changelog %s bytes, record %s bytes\n' "$(stat -c %s "$work/headings/CHANGELOG.md")" \
  "$(stat -c %s "$work/record/vrinery/big/info.json")"
measure normal 1.10.9 1.10.10
measure headings 1.0.0 2.0.0
measure dense 1.0.0 2.0.0
measure record 1.10.9 1.10.10

#!/usr/bin/env bash
# Whole-process wall time of one `vrin hook-idle` run that announces an update across a
# changelog of 1,000, 10,000 and 100,000 release headings, every one of them a step of the
# update, measured with hyperfine. Prints each mean and the ratio of the 100,000 run to the
# 10,000 one: reading the changelog once gives about 10; a hook must stay at 15 or below.
#
# usage: bench/hook_idle_scale.sh [path/to/vrin]      (default: build/vrin)
set -euo pipefail

vrin=$(realpath "${1:-build/vrin}")
sizes=(1000 10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Release headings 1.<i/1000>.<i%1000> from i = count down to 1, each with one entry, newest
# first: all lie after 1.0.0 and up to 2.0.0.
generate_changelog() {
  awk -v count="$1" 'BEGIN {
    print "# Changelog\n"
    for (i = count; i >= 1; i--) {
      v = sprintf("1.%d.%d", int(i / 1000), i % 1000)
      printf "## [%s] - 2026-05-16\n\n- Entry for %s.\n\n", v, v
    }
  }'
}

reset_sentinels=""
commands=()
for count in "${sizes[@]}"; do
  home="$work/$count"
  mkdir -p "$home/vrinery/bench-vrin"
  : >"$home/vrinery/bench-vrin/ready"
  printf '{"vrin_id":"bench-vrin","session_id":"bench-session"}' >"$home/vrinery/bench-vrin/info.json"
  printf '{"session_id":"bench-session"}' >"$home/payload.json"
  generate_changelog "$count" >"$home/CHANGELOG.md"
  reset_sentinels+="printf '{\"version\":\"1.0.0\"}' >'$home/last-seen-version.json'; "
  command="ZOR_HOME='$home' REZAZU_PLUGIN_ROOT='$home' ZOR_OVERRIDE_PKG_VERSION=2.0.0"
  command+=" '$vrin' hook-idle <'$home/payload.json'"
  commands+=("$command")

  # Each timed run must announce all `count` steps, or it measures something else.
  eval "$reset_sentinels"
  if ! eval "$command" | grep -q "<step_count>$count</step_count>"; then
    echo "hook_idle_scale: the run on $count headings does not announce $count steps" >&2
    exit 1
  fi
done

hyperfine --warmup 3 --min-runs 20 --prepare "$reset_sentinels" \
  --export-csv "$work/times.csv" "${commands[@]}" >&2

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, -v sizes="${sizes[*]}" '
  BEGIN { split(sizes, size, " ") }
  NR > 1 { mean[NR - 1] = $2; spread[NR - 1] = $3 }
  END {
    for (i = 1; i <= 3; i++) {
      printf "%7d headings: %9.2f ms +- %.2f ms\n", size[i], mean[i] * 1000, spread[i] * 1000
    }
    printf "ratio 100000/10000: %.1f (goal <= 15)\n", mean[3] / mean[2]
  }' "$work/times.csv"

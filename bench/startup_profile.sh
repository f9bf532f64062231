#!/bin/sh
# What the start of each short path costs besides time, next to its floor: minor page faults
# (the median of RUNS runs, default 21, as /usr/bin/time reports them), system calls and
# threads started (strace -f, when installed); and each executable's relocations, the size
# of their table and the libraries it loads.
#
#   return0              build/bench/floor_return0
#   help, list, error    build/version_changelog --help, --list, --no-such-option
#   stand-in             build/bench/floor_stand_in on the block path
#   vrin --version       build/vrin --version
#   vrin hook-idle       build/vrin hook-idle on the block path
#
# Usage, from the repository root, after building with -DVCL_BUILD_BENCH=ON:
#   bench/startup_profile.sh [BUILD_DIR]
# Exit status 2 when a tool or an executable is missing.
set -eu

build=${1:-build}
runs=${RUNS:-21}
for tool in python3 /usr/bin/time readelf; do
  command -v "$tool" >/dev/null 2>&1 || { echo "startup_profile.sh: $tool is required" >&2; exit 2; }
done
for exe in version_changelog vrin bench/floor bench/floor_stand_in bench/floor_return0; do
  [ -x "$build/$exe" ] || { echo "startup_profile.sh: $build/$exe is not built (configure with -DVCL_BUILD_BENCH=ON)" >&2; exit 2; }
done
unset VCL_BIN_EXE_vrin VCL_TEST_THREADS VCL_BACKTRACE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
home=$work/home
printf '{"session_id":"test-session"}' > "$work/payload"
prepare="$build/bench/floor --prepare $home"

# profile NAME NEEDS_HOME COMMAND...: one row.
profile() {
  name=$1 needs_home=$2
  shift 2
  : > "$work/faults"
  i=0
  while [ "$i" -lt "$runs" ]; do
    [ "$needs_home" = no ] || $prepare
    /usr/bin/time -a -o "$work/faults" -f %R "$@" < "$work/payload" > /dev/null 2>&1 || true
    i=$((i + 1))
  done
  faults=$(python3 -c 'import statistics, sys; print(int(statistics.median(int(l) for l in open(sys.argv[1]) if l.strip().isdigit())))' "$work/faults")
  calls=- threads=-
  if command -v strace >/dev/null 2>&1; then
    [ "$needs_home" = no ] || $prepare
    strace -f -o "$work/trace" "$@" < "$work/payload" > /dev/null 2>&1 || true
    calls=$(grep -cv -e '^[0-9]* *+++' -e '^[0-9]* *---' -e 'resumed>' "$work/trace" || true)
    threads=$(grep -cE '(clone|clone3)\(.*CLONE_THREAD' "$work/trace" || true)
  fi
  printf '%-16s %7s faults %6s calls %3s threads\n' "$name" "$faults" "$calls" "$threads"
}

profile return0 no "$build/bench/floor_return0"
profile help no "$build/version_changelog" --help
profile list no "$build/version_changelog" --list
profile error no "$build/version_changelog" --no-such-option
(
  export ZOR_HOME="$home" REZAZU_PLUGIN_ROOT="$home" HOME="$home" USERPROFILE="$home"
  export ZOR_OVERRIDE_PKG_VERSION=1.10.10 ZOR_TRAMPOLINE_GUARD=1
  unset VRIN_ECHO_COMMUNE VRIN_SESSION_ID VRIN_HANDOFF_CHILD VRIN_SKIP_RESUME
  profile stand-in yes "$build/bench/floor_stand_in"
  profile "vrin --version" no "$build/vrin" --version
  profile "vrin hook-idle" yes "$build/vrin" hook-idle
)

# Relocation entries (RELA and packed RELR words) and the libraries each executable loads.
for exe in version_changelog vrin; do
  python3 - "$exe" "$build/$exe" <<'EOF'
import re, subprocess, sys
name, path = sys.argv[1], sys.argv[2]
dynamic = subprocess.run(["readelf", "-dW", path], capture_output=True, text=True).stdout
values = {}
for line in dynamic.splitlines():
    match = re.match(r"\s*0x[0-9a-f]+ \((\w+)\)\s+(.*)", line)
    if match:
        values.setdefault(match[1], []).append(match[2])
def size(tag):
    return int(values.get(tag, ["0"])[0].split()[0], 0)
rela = (size("RELASZ") + size("PLTRELSZ")) // 24
# readelf decodes the packed table: "N offsets" under the .relr.dyn heading.
relocations = subprocess.run(["readelf", "-rW", path], capture_output=True, text=True).stdout
packed = sum(int(m[1]) for m in re.finditer(r"^\s*(\d+) offsets$", relocations, re.M))
table = size("RELASZ") + size("PLTRELSZ") + size("RELRSZ")
needed = [re.sub(r".*\[(.*)\]", r"\1", entry) for entry in values.get("NEEDED", [])]
print(f"{name:16} {rela + packed:7} relocations ({packed} of them packed), a table of {table} bytes; "
      f"loads: {', '.join(needed) or 'nothing (static)'}")
EOF
done

#!/usr/bin/env bash
# The Windows build under Wine: the unit tests of io/ and proc/ (those every platform shares,
# and those of the Windows files), the suite against the stand-in (13 passed, its report byte for
# byte the Linux build's with one worker), a vrin that hangs (ended at its limit), a vrin that
# leaves a process holding its outputs (named, and gone afterwards), an interrupted run
# (the report closed, nothing left running), and a suite killed outright (vrin ended with
# it, its sandbox removed by the next run).
#
#   tests/windows/wine_check.sh WINDOWS_BUILD LINUX_BUILD
set -euo pipefail
win=$1
linux=$2
export WINEPREFIX="${WINEPREFIX:-$PWD/$win/wineprefix}" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
suite="$win/version_changelog.exe"
# Wine shows the host's / as drive Z:.
windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }
bad="$(windows_path "$win/misbehaving_vrin.exe")"
log="$win/wine-check"
mkdir -p "$log"
"$wine" --version || true
left() { pgrep -f misbehaving_vrin >/dev/null; }
timing() { sed -E 's/finished in [0-9.]+s/finished in Xs/'; }

# The unit tests every platform shares (io/, the process layer), then what only Windows has.
# From the repository root, as on Linux.
for tests in io_tests process_tests windows_tests; do
  "$wine" "$win/$tests.exe" --gtest_brief=1 || { echo "the Windows unit tests $tests failed"; exit 1; }
done
# On a terminal Wine gives the tests a console, though it sends no console event on it: the time
# limit's grace where Ctrl-Break cannot be sent.
script -qec "$wine $win/windows_tests.exe --gtest_brief=1 --gtest_filter=*CtrlBreak*" /dev/null >"$log/console.out" ||
  { cat "$log/console.out"; echo "the time limit on a console failed"; exit 1; }

"$wine" "$suite" --test-threads 1 >"$log/suite.out" 2>"$log/suite.err" || { cat "$log/suite.out" "$log/suite.err"; exit 1; }
grep -q "^test result: ok. 13 passed; 0 failed" "$log/suite.out"
"$linux/version_changelog" --test-threads 1 2>/dev/null | timing >"$log/linux.out"
timing <"$log/suite.out" | cmp - "$log/linux.out" || { echo "the Windows report differs from the Linux one"; exit 1; }
echo "13 passed under Wine, the report byte for byte the Linux build's"

# The stand-in reads its variables as UTF-16: a home whose name the code page cannot hold
# (Wine takes the host's variables in the host's locale, UTF-8 here).
home="$log/home-$(printf '\xd0\xb4\xd0\xbe\xd0\xbc')-caf$(printf '\xc3\xa9')"
rm -rf "$home" && mkdir -p "$home"
LC_ALL=C.UTF-8 ZOR_HOME="$(realpath "$home")" "$wine" "$win/vrin.exe" version-remind 1.2.3 >"$log/home.out" 2>&1 ||
  { cat "$log/home.out"; exit 1; }
[ -f "$home/last-seen-version.json" ] || { echo "vrin.exe missed its home $home"; exit 1; }
LC_ALL=C.UTF-8 ZOR_HOME="$(realpath "$home")/none" "$wine" "$win/vrin.exe" version-remind 1.2.3 >"$log/home.out" 2>&1 && exit 1
grep -qF "error: cannot write $(realpath "$home")/none\\last-seen-version.json: " "$log/home.out" ||
  { cat "$log/home.out"; exit 1; }
echo "vrin.exe found a home named beyond the code page, and names it as it is"

# The suite's own paths beyond ASCII, as under a user profile so named: a temporary directory
# (Cyrillic, beyond Latin-1, and a letter within it), a vrin named by VCL_BIN_EXE_vrin in such a
# directory, and the suite copied into one with a vrin.exe beside it. Each run passes its 13
# cases with the Linux build's report, and leaves no sandbox behind; the first sweeps one left
# there.
wide="$(printf '\xd0\xb4\xd0\xbe\xd0\xbc')-caf$(printf '\xc3\xa9')"
tmp="$log/tmp-$wide" bin="$log/bin-$wide" copy="$log/suite-$wide"
rm -rf "$tmp" "$bin" "$copy" && mkdir -p "$tmp" "$bin" "$copy"
cp "$win/vrin.exe" "$win/misbehaving_vrin.exe" "$bin/"
cp "$suite" "$win/vrin.exe" "$copy/"
tmp="$(realpath "$tmp")"
wide_run() {
  local name=$1
  shift
  env LC_ALL=C.UTF-8 "$@" >"$log/$name.out" 2>"$log/$name.err" || { cat "$log/$name.out" "$log/$name.err"; exit 1; }
  timing <"$log/$name.out" | cmp - "$log/linux.out" || { echo "$name: the report differs from the Linux one"; exit 1; }
}
# The sandbox of a run that ended without removing it, and its lock file: swept there too, and
# named as TMPDIR names its directory (Wine hands the host's path over as it is: a path from the
# root of the current drive, Z:; a sandbox is named by its full path).
mkdir -p "$tmp/.tmpDeadXy/vrinery" && printf 'version_changelog sandbox lock\npid 1\n' >"$tmp/.tmpDeadXy.lock"
wide_run wide-tmp TMPDIR="$tmp" "$wine" "$suite" --test-threads 1
grep -qF "removed the sandbox $tmp\\.tmpDeadXy of a run that ended without removing it" \
  "$log/wide-tmp.err" || { cat "$log/wide-tmp.err"; echo "the sweep missed the sandbox left in $tmp"; exit 1; }
if find "$tmp" -name '.tmp*' | grep -q .; then echo "a sandbox stayed in $tmp"; exit 1; fi
wide_run wide-bin VCL_BIN_EXE_vrin="$(windows_path "$bin/vrin.exe")" "$wine" "$suite" --test-threads 1
wide_run wide-suite TMPDIR="$tmp" "$wine" "$copy/version_changelog.exe" --test-threads 1
grep -qF "testing the stand-in vrin beside the suite, $(windows_path "$copy")\\vrin.exe;" "$log/wide-suite.err" ||
  { cat "$log/wide-suite.err"; echo "the suite in $copy did not name the vrin beside it"; exit 1; }
if find "$tmp" -name '.tmp*' | grep -q .; then echo "a sandbox stayed in $tmp"; exit 1; fi
# A failing case names its sandbox there as it is, in UTF-8; the path it names is the sandbox.
status=0
env LC_ALL=C.UTF-8 MISBEHAVE=hang VCL_CHILD_TIMEOUT=1 VCL_KEEP_SANDBOX=failed TMPDIR="$tmp" \
  VCL_BIN_EXE_vrin="$(windows_path "$bin/misbehaving_vrin.exe")" "$wine" "$copy/version_changelog.exe" \
  --test-threads 1 stop_hook_active_skips_emission >"$log/wide-kept.out" 2>&1 || status=$?
kept="$(sed -n 's/^sandbox kept: //p' "$log/wide-kept.out")"
[ "$status" = 101 ] && [ "${kept%\\.tmp*}" = "$(windows_path "$tmp")" ] && [ -d "$tmp/${kept##*\\}" ] ||
  { cat "$log/wide-kept.out"; echo "the failing case did not name its sandbox in $tmp"; exit 1; }
rm -rf "${tmp:?}/${kept##*\\}"
echo "13 passed with the temporary directory, vrin and the suite in directories named beyond ASCII"

status=0
MISBEHAVE=hang VCL_CHILD_TIMEOUT=2 VCL_BIN_EXE_vrin="$bad" "$wine" "$suite" --test-threads 1 \
  stop_hook_active_skips_emission >"$log/hang.out" 2>&1 || status=$?
grep -q 'vrin did not finish within 2 s' "$log/hang.out" || { cat "$log/hang.out"; exit 1; }
# The failure's source position with Windows' separator.
grep -qE "panicked at cases\\\\version_changelog\.cpp:[0-9]+:[0-9]+:$" "$log/hang.out" || { cat "$log/hang.out"; exit 1; }
[ "$status" = 101 ] || { echo "a hung vrin: status $status"; exit 1; }
if left; then echo "the hung vrin outlived its run"; exit 1; fi
echo "a hung vrin ended at its limit"

# A full backtrace: each frame of the suite's own code by module and offset, where the
# executable has no symbols DbgHelp reads.
MISBEHAVE=hang VCL_CHILD_TIMEOUT=1 VCL_BACKTRACE=full VCL_BIN_EXE_vrin="$bad" "$wine" "$suite" --test-threads 1 \
  stop_hook_active_skips_emission >"$log/backtrace.out" 2>&1 || true
grep -qE '^ +[0-9]+: 0x[0-9a-f]{16} - Z:.*\\version_changelog\.exe\((\+0x|[^)]+\+0x)[0-9a-f]+\) \[0x[0-9a-f]+\]$' \
  "$log/backtrace.out" || { cat "$log/backtrace.out"; exit 1; }
echo "a backtrace names the suite's frames by module and offset"

status=0
MISBEHAVE=leave VCL_LEAK=fail VCL_BIN_EXE_vrin="$bad" "$wine" "$suite" --test-threads 1 \
  stop_hook_active_skips_emission >"$log/leave.out" 2>&1 || status=$?
grep -qE 'still hold its outputs: pid [0-9]+ \\"misbehaving_vrin\.exe\\" \(standard output and standard error\)' \
  "$log/leave.out" || { cat "$log/leave.out"; exit 1; }
sleep 1
if left; then echo "the process vrin left behind outlived the run"; exit 1; fi
echo "a left-behind process named and ended"

MISBEHAVE=hang VCL_BIN_EXE_vrin="$bad" "$wine" "$suite" --test-threads 1 \
  stop_hook_active_skips_emission >"$log/interrupt.out" 2>&1 &
runner=$!
for _ in $(seq 1 100); do left && break; sleep 0.1; done
kill -INT "$runner"
status=0
wait "$runner" || status=$?
grep -q 'note: interrupted by SIGINT' "$log/interrupt.out" || { cat "$log/interrupt.out"; exit 1; }
grep -q '^test result: FAILED' "$log/interrupt.out"
[ "$status" = 58 ] || { echo "an interrupted run: status $status"; exit 1; }
if left; then echo "vrin outlived the interrupted run"; exit 1; fi
# The sandboxes are made in the user's %TEMP% of the prefix (C:\users\NAME\Temp in Wine 8,
# ...\AppData\Local\Temp on Windows), each with its lock file beside it.
sandboxes() { find "$WINEPREFIX/drive_c/users" -maxdepth 5 -path '*Temp/.tmp*' -prune -print; }
if sandboxes | grep -q .; then
  echo "the interrupted run left its sandbox or its lock file"
  exit 1
fi
echo "an interrupted run: the report closed, vrin ended, the sandbox removed (status $status, STATUS_CONTROL_C_EXIT's low byte)"

# A suite killed outright: its Job Objects end vrin with it; the next run removes the sandbox
# it left, named in a notice, and its lock file.
MISBEHAVE=hang VCL_BIN_EXE_vrin="$bad" "$wine" "$suite" --test-threads 1 \
  stop_hook_active_skips_emission >"$log/killed.out" 2>&1 &
runner=$!
for _ in $(seq 1 100); do left && break; sleep 0.1; done
{ kill -KILL "$runner" && wait "$runner"; } 2>/dev/null || true
sleep 1
if left; then echo "vrin outlived the killed suite"; exit 1; fi
[ "$(sandboxes | wc -l)" = 2 ] || { echo "the killed suite left no sandbox and lock file"; sandboxes; exit 1; }
"$wine" "$suite" --test-threads 1 stop_hook_active_skips_emission >"$log/swept.out" 2>"$log/swept.err" ||
  { cat "$log/swept.out" "$log/swept.err"; exit 1; }
grep -q 'removed the sandbox .*\.tmp[A-Za-z0-9]\{6\} of a run that ended without removing it, made [0-9]\+ s ago' \
  "$log/swept.err" || { cat "$log/swept.err"; exit 1; }
if sandboxes | grep -q .; then echo "the sweep left the killed suite's sandbox"; sandboxes; exit 1; fi
echo "a killed suite: vrin ended with its job, the sandbox it left removed by the next run and named"

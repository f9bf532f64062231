#!/usr/bin/env bash
# Builds the example vrin project in this directory against version-changelog and checks what
# its ctest sees.
#
#   check.sh installed BUILD SOURCE [CMAKE_ARG...]: installs BUILD into a prefix, moves it, and
#       builds the project against it (find_package); then breaks the installed suite and
#       checks that discovery fails
#   check.sh sources BUILD SOURCE [CMAKE_ARG...]: builds the project with SOURCE included
#       (add_subdirectory)
#
# The CMAKE_ARGs (generator, compiler) go to the consumer's configure step. Everything goes
# below BUILD/consumer/MODE.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
here="$source/tests/consumer"
work="$build/consumer/$mode"
shift 3
cmake_args=("$@")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"

case "$mode" in
  installed)
    cmake --install "$build" --prefix "$work/staged" >/dev/null
    mv "$work/staged" "$work/prefix"
    prefix="$work/prefix"
    for file in libexec/version_changelog/version_changelog libexec/version_changelog/vrin \
      lib/cmake/VersionChangelog/VersionChangelogConfig.cmake \
      lib/cmake/VersionChangelog/VersionChangelogConfigVersion.cmake \
      share/version_changelog/tests/fixtures/version_changelog_block_reference.txt; do
      [ -f "$prefix/$file" ] || fail "the installation lacks $file"
    done
    # The staging prefix and the build lie below the source tree.
    if grep -rlF "$source" "$prefix/lib/cmake"; then
      fail "the CMake package names an absolute path of the build"
    fi
    cmake -S "$here" -B "$work/build" "${cmake_args[@]}" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
    # The executable the CMake package names; bin/version_changelog links to it.
    suite="$prefix/libexec/version_changelog/version_changelog"
    data_dir="$prefix/share/version_changelog"
    ;;
  sources)
    cmake -S "$here" -B "$work/build" "${cmake_args[@]}" -DVERSION_CHANGELOG_SOURCE_DIR="$source" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log"
    suite="$work/build/version_changelog/version_changelog"
    data_dir="$source"
    ;;
  *) fail "unknown mode $mode" ;;
esac
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; fail "the consumer does not build"; }
consumer="$work/build"

if [ "$mode" = sources ]; then
  # The included project builds the suite and the stand-in, none of its own tests, leaves
  # the consumer's compile flags alone and installs nothing with the consumer.
  [ ! -e "$consumer/version_changelog/tests" ] || fail "the included project configured its tests"
  cmake --install "$consumer" --prefix "$work/install" >/dev/null
  [ -z "$(find "$work/install" -type f 2>/dev/null)" ] || fail "the consumer's install holds the included project"
  command=$(grep -F '"command"' "$consumer/compile_commands.json" | grep -F quiet_vrin.cpp)
  for flag in -ffile-prefix-map -W -std= -fsanitize; do
    case "$command" in *" $flag"*) fail "the consumer's compile command holds $flag: $command" ;; esac
  done
fi

# ctest lists the thirteen cases once per registration, under their own names.
(cd "$data_dir" && "$suite" --list) | sed -n 's/: test$//p' >"$work/cases.txt"
[ "$(wc -l <"$work/cases.txt")" -eq 13 ] || fail "the suite lists $(wc -l <"$work/cases.txt") cases"
ctest --test-dir "$consumer" -N | sed -n 's/^ *Test *#[0-9]*: //p' >"$work/registered.txt"
for prefix_name in standin quiet; do
  diff <(sed "s/^/$prefix_name./" "$work/cases.txt") <(grep "^$prefix_name\." "$work/registered.txt") ||
    fail "the $prefix_name tests are not the suite's cases"
done
[ "$(wc -l <"$work/registered.txt")" -eq 26 ] || fail "ctest lists other tests too"
ctest --test-dir "$consumer" -N -L version_changelog | grep -q "^Total Tests: 26$" ||
  fail "not every test carries the label version_changelog"
# Every test has a time limit above what the suite's own limits let a case take (30 s); a
# TIMEOUT given in PROPERTIES wins. ctest tells in JSON, read with jq (Debian package jq).
if command -v jq >/dev/null; then
  ctest --test-dir "$consumer" --show-only=json-v1 |
    jq -r '.tests[] | .name + " " + ([.properties[] | select(.name == "TIMEOUT") | .value | tostring] | join(","))' \
      >"$work/timeouts.txt"
  diff <( (sed 's/^/standin./; s/$/ 30/' "$work/cases.txt"; sed 's/^/quiet./; s/$/ 45/' "$work/cases.txt") | sort) \
    <(sort "$work/timeouts.txt") || fail "the tests' TIMEOUT is not 30 s, or 45 s where PROPERTIES gives it"
  # Every test runs in the consumer's build directory, never in an installed data directory
  # or a source tree: what a vrin writes beside itself lands among build products.
  ctest --test-dir "$consumer" --show-only=json-v1 |
    jq -r '.tests[] | [.properties[] | select(.name == "WORKING_DIRECTORY") | .value] | join(",")' | sort -u \
      >"$work/directories.txt"
  [ "$(cat "$work/directories.txt")" = "$(cd "$consumer" && pwd -P)" ] ||
    fail "the tests do not run in the consumer's build directory: $(tr '\n' ' ' <"$work/directories.txt")"
else
  echo "jq not found: the tests' TIMEOUT and working directory are not checked"
fi

# Against the stand-in every case passes, the JUnit report holds one test case per case, and
# the block-reason case compares with the reference file (no NOTE in its output).
ctest --test-dir "$consumer" -R '^standin\.' -L version_changelog --output-junit "$consumer/standin.xml" -V \
  >"$work/standin.log" 2>&1 || { cat "$work/standin.log"; fail "a case fails against the stand-in"; }
grep -q "100% tests passed, 0 tests failed out of 13" "$work/standin.log" || fail "not 13 tests passed"
[ "$(grep -c '<testcase ' "$consumer/standin.xml")" -eq 13 ] || fail "the JUnit report does not hold 13 test cases"
grep -q 'test block_reason_matches_reference_invariants \.\.\. ok' "$work/standin.log" ||
  fail "the block-reason case did not run"
if grep -n NOTE "$work/standin.log"; then fail "a case printed a NOTE"; fi

# Against quiet_vrin the failing tests are the cases the suite itself fails, and a failing
# test's output is the suite's failure report.
if (cd "$data_dir" && VCL_BIN_EXE_vrin="$consumer/quiet_vrin" "$suite" >"$work/suite-quiet.log" 2>&1); then
  fail "the suite passes against quiet_vrin"
fi
sed -n 's/^test \(.*\) \.\.\. FAILED$/quiet.\1/p' "$work/suite-quiet.log" | sort >"$work/expected-failures.txt"
[ -s "$work/expected-failures.txt" ] || fail "the suite fails no case against quiet_vrin"
if ctest --test-dir "$consumer" -L quiet --output-on-failure >"$work/quiet.log" 2>&1; then
  fail "every test passes against quiet_vrin"
fi
cut -d: -f2 "$consumer/Testing/Temporary/LastTestsFailed.log" | sort >"$work/failures.txt"
diff "$work/expected-failures.txt" "$work/failures.txt" || fail "ctest's failures are not the suite's"
grep -q "^thread 'single_step_mismatch_emits_block' ([0-9]*) panicked at cases/version_changelog.cpp:" \
  "$work/quiet.log" || fail "the failure report is not in the failing test's output"

if [ "$mode" = installed ]; then
  # A suite that cannot list its cases fails the build (the standin set is listed after a
  # build) and the test run (the quiet set is listed when ctest starts), naming the executable.
  mv "$suite" "$work/suite.real"
  broken_suites=(
    'exit 3'
    'exec sleep 60'
    "printf '0 tests, 0 benchmarks\\n'"
    "printf 'first: test\\n'"
  )
  for body in "${broken_suites[@]}"; do
    printf '#!/bin/sh\n%s\n' "$body" >"$suite"
    chmod +x "$suite"
    if cmake --build "$consumer" >"$work/broken.log" 2>&1; then
      fail "the build succeeds with a suite that does: $body"
    fi
    grep -q "Cannot register the cases of the version_changelog suite" "$work/broken.log" &&
      grep -qF "Executable: $suite" "$work/broken.log" || { cat "$work/broken.log"; fail "no clear message for: $body"; }
    if ctest --test-dir "$consumer" -L quiet >"$work/broken.log" 2>&1; then
      fail "ctest succeeds with a suite that does: $body"
    fi
    grep -qF "Executable: $suite" "$work/broken.log" || { cat "$work/broken.log"; fail "ctest names no executable for: $body"; }
  done
  mv "$work/suite.real" "$suite"
fi
echo "consumer ($mode): 13 cases registered twice, 13 passed against the stand-in," \
  "$(wc -l <"$work/failures.txt") failed against quiet_vrin as in the suite's own run"

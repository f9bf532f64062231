#!/usr/bin/env bash
# install_check.sh BUILD: installs BUILD into a staging prefix, moves the tree (an
# installation is relocatable), and checks it as installed_check.sh does; then the
# block-reason case without any reference file notes it as missing and still passes.
# Everything goes below BUILD/tests/packaging, so that nothing is added or removed directly
# in BUILD, an entry of the directory the suites of the tests beside this one run in.
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work="$build/tests/packaging"
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"

status=0
bash "$here/installed_check.sh" "$prefix" "$work/check" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit 1

rm "$prefix/share/version_changelog/tests/fixtures/version_changelog_block_reference.txt"
(cd / && env -i "$prefix/bin/version_changelog" --show-output --exact block_reason_matches_reference_invariants) \
  >"$work/missing.log" 2>&1 || { cat "$work/missing.log"; echo "FAIL: the case fails without a reference file"; exit 1; }
grep -q "^NOTE: reference file at tests/fixtures/version_changelog_block_reference.txt missing. Regenerate via" \
  "$work/missing.log" || { cat "$work/missing.log"; echo "FAIL: no NOTE about the missing reference file"; exit 1; }
echo "install: relocated tree checked; a missing reference file is noted"
exit "$status"

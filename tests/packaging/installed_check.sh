#!/usr/bin/env bash
# installed_check.sh PREFIX WORK: an installed version-changelog under PREFIX (a
# `cmake --install` tree or the Debian package's /usr), as its users meet it:
#   - the suite and the stand-in side by side in libexec/version_changelog/, and in bin/
#     only version_changelog, a relative link to the suite: no vrin on PATH;
#   - the suite run through the link and by its own path, from / and from an empty
#     directory, with a bare environment: it finds the stand-in and the reference file
#     (13 passed, no NOTE); a reference file in the working directory wins over the
#     installed one;
#   - failure reports keep their backtraces (a stripped suite keeps its dynamic symbols);
#   - the manual pages, compressed, render without a warning (groff -man -ww -z);
#   - the completions, in bash, zsh and fish (completion_check.sh).
# Everything it makes goes below WORK. Exits 0, 1 on a failure, 77 when a shell or groff
# is missing for a check (the rest still ran).
set -euo pipefail

prefix=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
skipped=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The layout.
[ "$(ls -A "$prefix/bin")" = version_changelog ] || fail "bin/ holds $(ls -A "$prefix/bin" | tr '\n' ' ')"
[ -L "$prefix/bin/version_changelog" ] || fail "bin/version_changelog is not a symbolic link"
link=$(readlink "$prefix/bin/version_changelog")
[ "$link" = ../libexec/version_changelog/version_changelog ] || fail "bin/version_changelog links to $link"
[ "$(ls -A "$prefix/libexec/version_changelog" | tr '\n' ' ')" = "version_changelog vrin " ] ||
  fail "libexec/version_changelog/ holds $(ls -A "$prefix/libexec/version_changelog" | tr '\n' ' ')"
for file in libexec/version_changelog/version_changelog libexec/version_changelog/vrin; do
  [ -f "$prefix/$file" ] && [ ! -L "$prefix/$file" ] && [ -x "$prefix/$file" ] || fail "$file is not an executable file"
done
for file in share/version_changelog/tests/fixtures/version_changelog_block_reference.txt \
  share/man/man1/version_changelog.1.gz share/man/man7/version_changelog-contract.7.gz \
  share/bash-completion/completions/version_changelog share/zsh/vendor-completions/_version_changelog \
  share/fish/vendor_completions.d/version_changelog.fish \
  share/doc/version-changelog/README.md share/doc/version-changelog/copyright \
  share/doc/version-changelog/changelog.gz; do
  [ -f "$prefix/$file" ] || fail "the installation lacks $file"
done
zcat "$prefix/share/doc/version-changelog/changelog.gz" | head -1 | grep -q '^version-changelog (' ||
  fail "changelog.gz is not the package's changelog"

# The suite, with nothing from this environment: it must find the stand-in beside itself
# and the installed reference file.
mkdir -p "$work/empty"
run_suite() {  # LOG DIRECTORY SUITE ARG...: runs SUITE in DIRECTORY, output in LOG
  local log=$1 dir=$2
  shift 2
  (cd "$dir" && env -i "$@") >"$log" 2>&1
}
for suite in "$prefix/bin/version_changelog" "$prefix/libexec/version_changelog/version_changelog"; do
  for dir in / "$work/empty"; do
    run_suite "$work/suite.log" "$dir" "$suite" --show-output || { cat "$work/suite.log"; fail "$suite fails in $dir"; }
    grep -q "^test result: ok. 13 passed; 0 failed" "$work/suite.log" || { cat "$work/suite.log"; fail "$suite in $dir: not 13 passed"; }
    if grep -n "^NOTE: reference file" "$work/suite.log"; then fail "$suite in $dir did not find the installed reference file"; fi
  done
done

# A reference file in the working directory comes first, as a vrin project's own does.
mkdir -p "$work/project/tests/fixtures"
echo "another announcement" >"$work/project/tests/fixtures/version_changelog_block_reference.txt"
run_suite "$work/project.log" "$work/project" "$prefix/bin/version_changelog" --show-output --exact \
  block_reason_matches_reference_invariants || { cat "$work/project.log"; fail "the block-reason case fails in a project"; }
grep -q "^NOTE: reference file at tests/fixtures/version_changelog_block_reference.txt differs from live output" \
  "$work/project.log" || { cat "$work/project.log"; fail "the working directory's reference file did not win"; }

# A failure report's backtrace names the case.
if run_suite "$work/failure.log" / VCL_BIN_EXE_vrin=/bin/false VCL_BACKTRACE=1 "$prefix/bin/version_changelog" \
  --exact single_step_mismatch_emits_block; then
  fail "the suite passes against /bin/false"
fi
grep -q "^   0: cases::single_step_mismatch_emits_block()$" "$work/failure.log" ||
  { cat "$work/failure.log"; fail "the backtrace does not name the case"; }

# The manual pages.
if command -v groff >/dev/null; then
  for page in man1/version_changelog.1.gz man7/version_changelog-contract.7.gz; do
    warnings=$(zcat "$prefix/share/man/$page" | groff -man -ww -z 2>&1) || fail "groff fails on $page: $warnings"
    [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
  done
else
  skipped+=("groff (Debian package groff-base)")
fi

# The completions.
status=0
bash "$here/completion_check.sh" "$prefix" "$work/completion" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit 1
[ "$status" -eq 0 ] || skipped+=("a shell")

if [ ${#skipped[@]} -gt 0 ]; then
  echo "installed: not checked for lack of ${skipped[*]}"
  exit 77
fi
echo "installed: layout, 13 passed from / and elsewhere without a NOTE, backtraces, manual pages, completions"

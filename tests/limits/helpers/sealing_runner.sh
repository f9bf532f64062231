#!/bin/sh
# A runner wrapper (VCL_RUNNER) that leaves in the sandbox a run of vrin gets ($HOME) what
# its owner can remove only after giving directories back their permissions, and links that
# lead out of the sandbox, then becomes the command it wraps ("$@": vrin and its arguments).
#
#   HOSTILE_OUTSIDE  a directory outside the sandbox that the links lead to
#
# Each directory holds a file and a directory with a file of its own; then its mode is set:
# sealed 000, search-only 100, write-only 200, no-list 300, list-only 400, read-only 500.
# "sealed" also holds a link to HOSTILE_OUTSIDE, and the sandbox one beside the directories.
# Exits 97 when anything of this fails, before vrin runs.

fill() {
  mkdir -p "$HOME/$1/inner" &&
    printf 'left by vrin\n' >"$HOME/$1/file" &&
    printf 'left by vrin\n' >"$HOME/$1/inner/file"
}

{
  for name in sealed search-only write-only no-list list-only read-only; do
    fill "$name" || exit 97
  done
  ln -s "$HOSTILE_OUTSIDE" "$HOME/sealed/outside" &&
    ln -s "$HOSTILE_OUTSIDE" "$HOME/outside" &&
    chmod 000 "$HOME/sealed" &&
    chmod 100 "$HOME/search-only" &&
    chmod 200 "$HOME/write-only" &&
    chmod 300 "$HOME/no-list" &&
    chmod 400 "$HOME/list-only" &&
    chmod 500 "$HOME/read-only"
} || exit 97
exec "$@"

#!/bin/sh
# A runner wrapper (VCL_RUNNER) that leaves in the sandbox a run of vrin gets ($HOME) what the
# suite may not or cannot remove, beside a file and a directory with a file of its own, which
# can go; then becomes the command it wraps ("$@": vrin and its arguments). The mounts need
# root, and a mount namespace of the suite's own (unshare -m), so that they end with it.
#
#   HOSTILE_LEAVE     bind: HOSTILE_OUTSIDE bound at $HOME/mnt
#                     tmpfs: a tmpfs at $HOME/tmp, holding a file "mounted"
#                     immutable: a file $HOME/stuck, made immutable (chattr +i)
#                     read-only: the mount at HOSTILE_READ_ONLY (the suite's TMPDIR, a mount
#                     point of its own) made read-only
#   HOSTILE_SIGNAL    when set (TERM, INT, ...), that signal is sent to the suite ($PPID),
#                     and the wrapper waits to be killed instead of becoming vrin
#
# Exits 97 when anything of this fails, before the command runs.

{
  mkdir -p "$HOME/kept/inner" &&
    printf 'left by vrin\n' >"$HOME/kept/file" &&
    printf 'left by vrin\n' >"$HOME/kept/inner/file" &&
    printf 'left by vrin\n' >"$HOME/file"
} || exit 97
case "$HOSTILE_LEAVE" in
  bind) mkdir "$HOME/mnt" && mount --bind "$HOSTILE_OUTSIDE" "$HOME/mnt" ;;
  tmpfs) mkdir "$HOME/tmp" && mount -t tmpfs -o size=64k tmpfs "$HOME/tmp" &&
    printf 'on the tmpfs\n' >"$HOME/tmp/mounted" ;;
  immutable) printf 'immutable\n' >"$HOME/stuck" && chattr +i "$HOME/stuck" ;;
  read-only) mount -o remount,bind,ro "$HOSTILE_READ_ONLY" ;;
  *) false ;;
esac || exit 97
if [ -n "$HOSTILE_SIGNAL" ]; then
  kill -s "$HOSTILE_SIGNAL" "$PPID" || exit 97
  exec sleep 60
fi
exec "$@"

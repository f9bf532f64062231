#!/bin/sh
# A vrin that misbehaves for the clean-exit tests. Every run first leaves
# "$FAKE_VRIN_MARKS/ready.<pid>" holding "<pid> <process group>", then which of SIGHUP,
# SIGINT, SIGPIPE and SIGTERM it inherited blocked and ignored ("blocked: 0", "ignored: 0"
# when none), so a test can find what is left of it and see what it was given.
#
#   FAKE_VRIN_MODE   hang        never ends: a grandchild holds the output pipes, the shell
#                                waits for it
#                    fail-first  the first run (of all runs sharing the marks) exits 1 at
#                                once (after FAKE_VRIN_DELAY seconds, when set), or, with
#                                FAKE_VRIN_AWAIT_GO set, once the file "$FAKE_VRIN_MARKS/go"
#                                exists; every other run hangs
#                    random      each run picks at random: exit 0, exit 1, hang, or hang
#                                after a grandchild is started in the background
#
# No here-documents: the shell would create temporary files in the suite's TMPDIR.

marks="$FAKE_VRIN_MARKS"
set -- $(cat /proc/$$/stat)
group=$5
# Read with built-ins only, before this shell starts anything: it blocks signals around a fork.
hup_int_pipe_term=$(( (1 << 0) | (1 << 1) | (1 << 12) | (1 << 14) ))
{
  printf '%s %s\n' $$ "$group"
  while read -r name value; do
    case "$name" in
      SigBlk:) printf 'blocked: %s\n' $(( 0x$value & hup_int_pipe_term )) ;;
      SigIgn:) printf 'ignored: %s\n' $(( 0x$value & hup_int_pipe_term )) ;;
    esac
  done </proc/$$/status
} >"$marks/.ready.$$"
mv "$marks/.ready.$$" "$marks/ready.$$"

hang() {
  sleep 1000 &
  wait
  exit 0
}

case "$FAKE_VRIN_MODE" in
  hang)
    hang
    ;;
  fail-first)
    if mkdir "$marks/first" 2>/dev/null; then
      if [ -n "$FAKE_VRIN_DELAY" ]; then
        sleep "$FAKE_VRIN_DELAY"
      fi
      if [ -n "$FAKE_VRIN_AWAIT_GO" ]; then
        while [ ! -e "$marks/go" ]; do sleep 0.01; done
      fi
      exit 1
    fi
    hang
    ;;
  random)
    case $(( $(od -An -N1 -tu1 /dev/urandom) % 4 )) in
      0) exit 0 ;;
      1) exit 1 ;;
      2) hang ;;
      3) (sleep 1000 >/dev/null 2>&1 &); hang ;;
    esac
    ;;
esac
exit 0

#!/bin/sh
# A vrin that misbehaves on request, so that the acceptance cases can be shown to catch
# each fault with the message meant for it. Without a fault it is the bundled vrin.
#
#   REAL_VRIN           the bundled vrin, run for everything the fault leaves alone
#   FAKE_VRIN_FAULT     what goes wrong (below); empty or unset: nothing
#   FAKE_VRIN_WHEN      when set, the fault applies only if the Sentinel held exactly this
#                       text before the run (so that one scenario or case fails alone)
#   FAKE_VRIN_STDOUT, FAKE_VRIN_STDERR, FAKE_VRIN_SENTINEL   the bytes that "exit N" leaves
#   FAKE_VRIN_LOG       a file that gets one line per run: the arguments, then what vrin was
#                       given, separated by "|": ZOR_OVERRIDE_PKG_VERSION, VRIN_ECHO_COMMUNE,
#                       ZOR_HOME, REZAZU_PLUGIN_ROOT ("-" for an absent variable) and the
#                       standard input (which is then handed on to vrin)
#
# Faults:
#   exit N           print FAKE_VRIN_STDOUT and FAKE_VRIN_STDERR, replace the Sentinel with
#                    FAKE_VRIN_SENTINEL when that is set (else leave it alone), exit with N
#   kill             die by SIGKILL without an exit code
#   echo-sentinel    print the Sentinel to standard output, then run vrin
#   delete-sentinel  run vrin, then delete the Sentinel
#   more-done DIR    run vrin, then create the file vrinery/DIR/.more-done
#   flood            4 MiB on standard error, then 4 MiB on standard output, exit 0
#   nest             100000 opening square brackets on standard output, exit 0

sentinel="$ZOR_HOME/last-seen-version.json"

if [ -n "$FAKE_VRIN_LOG" ]; then
  payload=$(cat)
  printf '%s|%s|%s|%s|%s|%s\n' "$*" "${ZOR_OVERRIDE_PKG_VERSION--}" "${VRIN_ECHO_COMMUNE--}" "${ZOR_HOME--}" \
    "${REZAZU_PLUGIN_ROOT--}" "$payload" >>"$FAKE_VRIN_LOG"
fi

# The bundled vrin, given the standard input that the log has taken, if it has.
real_vrin() {
  if [ -n "${payload+set}" ]; then
    printf '%s' "$payload" | "$REAL_VRIN" "$@"
  else
    "$REAL_VRIN" "$@"
  fi
}

fault="$FAKE_VRIN_FAULT"
if [ -n "${FAKE_VRIN_WHEN+set}" ] && [ "$(cat "$sentinel" 2>/dev/null)" != "$FAKE_VRIN_WHEN" ]; then
  fault=
fi

case "$fault" in
  "exit "*)
    printf '%s' "$FAKE_VRIN_STDOUT"
    printf '%s' "$FAKE_VRIN_STDERR" >&2
    if [ -n "${FAKE_VRIN_SENTINEL+set}" ]; then
      printf '%s' "$FAKE_VRIN_SENTINEL" >"$sentinel"
    fi
    exit "${fault#exit }"
    ;;
  kill)
    kill -KILL $$
    ;;
  echo-sentinel)
    cat "$sentinel"
    real_vrin "$@"
    ;;
  flood)
    head -c 4194304 /dev/zero | tr '\0' e >&2
    head -c 4194304 /dev/zero | tr '\0' o
    exit 0
    ;;
  nest)
    head -c 100000 /dev/zero | tr '\0' '['
    exit 0
    ;;
  delete-sentinel)
    real_vrin "$@"
    status=$?
    rm -f "$sentinel"
    exit "$status"
    ;;
  "more-done "*)
    real_vrin "$@"
    status=$?
    : >"$ZOR_HOME/vrinery/${fault#more-done }/.more-done"
    exit "$status"
    ;;
  *)
    real_vrin "$@"
    ;;
esac

#!/bin/sh
# A runner wrapper (VCL_RUNNER) that records the limits a run of vrin is given, then becomes
# the command it wraps ("$@": vrin and its arguments): one line per run appended to
# HOSTILE_LIMITS, the stack size limit and the descriptor limit in KiB and descriptors, as
# `ulimit -s` and `ulimit -n` show them. Exits 97 when it cannot record them.
printf '%s %s\n' "$(ulimit -s)" "$(ulimit -n)" >>"$HOSTILE_LIMITS" || exit 97
exec "$@"

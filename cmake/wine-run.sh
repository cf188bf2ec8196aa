#!/usr/bin/env bash
# Runs a Windows test program under Wine. Now and then Wine's own loader fails
# a glibc assertion ("Inconsistency detected by ld.so") while its process
# exits, after the program has ended; only such a run is tried once more.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$wine" "$@" 2>"$log"
rc=$?
cat "$log" >&2
if [ "$rc" -ne 0 ] && grep -q '^Inconsistency detected by ld.so' "$log"; then
  echo "wine-run: RETRIED $(basename "$1"): Wine's loader failed as the process ended (status $rc)," \
    "after the program; running it once more" >&2
  "$wine" "$@"
  rc=$?
fi
exit "$rc"

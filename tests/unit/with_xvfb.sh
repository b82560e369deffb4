#!/bin/sh
# Runs a command on a private Xvfb display of its own (DISPLAY points at it).
set -eu
[ "$#" -gt 0 ] || { echo "usage: with_xvfb.sh COMMAND [ARG...]" >&2; exit 2; }

dir="$(mktemp -d /tmp/qm-xvfb-XXXXXX)"
pid=""
stop() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT

# Xvfb picks a free display number itself and reports it.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pid=$!
tries=0
until [ -s "$dir/display" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "with_xvfb.sh: Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$dir/display")"

rc=0
"$@" || rc=$?
# A failed run shows whether the X server went away under it.
if [ "$rc" -ne 0 ]; then
  kill -0 "$pid" 2>/dev/null || echo "with_xvfb.sh: Xvfb had ended" >&2
  cat "$dir/xvfb.log" >&2
fi
exit $rc

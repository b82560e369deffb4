#!/bin/sh
# Runs a command with DBUS_SESSION_BUS_ADDRESS naming a stand-in for a desktop's own session: a
# session bus whose keyring is locked and raises an unlock prompt that nobody answers
# (tests/locked_secret_service.py). At the end it says how many connections the command's
# processes made to that bus and how many keyring calls and prompts reached it, and fails if there
# were any: tests run inside it must leave the desktop's session alone.
#   tests/with_locked_desktop.sh sh -c 'cd build && ctest'
set -eu
[ "$#" -gt 0 ] || { echo "usage: with_locked_desktop.sh COMMAND [ARG...]" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d /tmp/qm-desktop-XXXXXX)"
pids=""
stop() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop EXIT

dbus-daemon --session --nofork --print-address=3 3>"$scratch/address" 2>"$scratch/bus.log" &
pids="$!"
tries=0
until [ -s "$scratch/address" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "with_locked_desktop.sh: the bus did not start:" >&2; cat "$scratch/bus.log" >&2; exit 1; }
  sleep 0.1
done
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$scratch/address")"
export DBUS_SESSION_BUS_ADDRESS

: >"$scratch/monitor.log"  # there before the monitor writes, for the counts below
dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" \
  "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'" >>"$scratch/monitor.log" 2>&1 &
pids="$pids $!"

# New unique names the monitor has seen: one for each connection made to the bus.
connections() {
  awk '/member=NameOwnerChanged/ { n = 3; i = 0; next }
       n > 0 { gsub(/^ *string /, ""); field[++i] = $0; n--;
               if (n == 0 && field[2] == "\"\"" && field[1] ~ /^":/) count++ }
       END { print count + 0 }' "$scratch/monitor.log"
}
# Makes one connection of its own and answers the count once the monitor has seen it, so every
# connection made before it has been counted too (the bus keeps their order).
counted() {
  was="$(connections)"
  tries=0
  while :; do
    dbus-send --session --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.Peer.Ping 2>/dev/null || true
    now="$(connections)"
    [ "$now" -gt "$was" ] && break
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { echo "with_locked_desktop.sh: the monitor saw nothing:" >&2; cat "$scratch/monitor.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "$now"
}
counted >/dev/null  # the monitor is listening

mkfifo "$scratch/ready"
"$here/locked_secret_service.py" "$scratch/calls.log" >"$scratch/ready" &
pids="$pids $!"
read -r line <"$scratch/ready" || true
[ "$line" = ready ] || { echo "with_locked_desktop.sh: the stand-in keyring did not start" >&2; exit 1; }

before="$(counted)"
rc=0
"$@" || rc=$?
after="$(counted)"

made=$((after - before - 1))
calls="$(grep -c '^call' "$scratch/calls.log" || true)"
prompts="$(grep -c '^prompt' "$scratch/calls.log" || true)"
echo "with_locked_desktop.sh: $made connections to the desktop's session bus, $calls keyring calls, $prompts prompts" >&2
[ "$calls" -eq 0 ] || sed 's/^/  /' "$scratch/calls.log" >&2
[ "$rc" -eq 0 ] || exit "$rc"
[ "$made" -eq 0 ] && [ "$calls" -eq 0 ]

#!/bin/sh
# Runs a command with DBUS_SESSION_BUS_ADDRESS naming a stand-in for a desktop's own session: a
# session bus whose keyring is locked and raises an unlock prompt that nobody answers
# (tests/silent_secret_service.py --locked). At the end it says how many connections the command's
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

# A connection of its own, which answers its unique name (":1.N"; the bus counts N up).
probe() {
  /usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0"); from gi.repository import Gio
print(Gio.bus_get_sync(Gio.BusType.SESSION, None).get_unique_name())'
}
# Waits until the monitor has seen the connection of that name: it has seen every earlier one too.
wait_seen() {
  tries=0
  until grep -q "string \"$1\"" "$scratch/monitor.log"; do
    tries=$((tries + 1))
    [ "$tries" -lt 300 ] || { echo "with_locked_desktop.sh: the monitor did not see $1:" >&2; cat "$scratch/monitor.log" >&2; exit 1; }
    sleep 0.1
  done
}
# How many connections the monitor saw come between the two named ones.
between() {
  awk -v low="${1#:1.}" -v high="${2#:1.}" '
    /member=NameOwnerChanged/ { n = 3; i = 0; next }
    n > 0 { gsub(/^ *string /, ""); gsub(/"/, ""); field[++i] = $0; n--;
            if (n == 0 && field[2] == "" && field[1] ~ /^:1[.]/) {
              id = substr(field[1], 4) + 0
              if (id > low + 0 && id < high + 0) count++
            } }
    END { print count + 0 }' "$scratch/monitor.log"
}
# The monitor is listening once it sees a connection made after it started.
tries=0
until [ -s "$scratch/monitor.log" ] && grep -q NameOwnerChanged "$scratch/monitor.log"; do
  probe >/dev/null
  tries=$((tries + 1))
  [ "$tries" -lt 300 ] || { echo "with_locked_desktop.sh: the monitor saw nothing:" >&2; cat "$scratch/monitor.log" >&2; exit 1; }
  sleep 0.1
done

mkfifo "$scratch/ready"
"$here/silent_secret_service.py" --locked --log "$scratch/calls.log" --log-calls >"$scratch/ready" &
pids="$pids $!"
read -r line <"$scratch/ready" || true
[ "$line" = ready ] || { echo "with_locked_desktop.sh: the stand-in keyring did not start" >&2; exit 1; }

before="$(probe)"
wait_seen "$before"
rc=0
"$@" || rc=$?
after="$(probe)"
wait_seen "$after"

made="$(between "$before" "$after")"
calls="$(grep -c '^call' "$scratch/calls.log" || true)"
prompts="$(grep -c '^prompt' "$scratch/calls.log" || true)"
echo "with_locked_desktop.sh: $made connections to the desktop's session bus, $calls keyring calls, $prompts prompts" >&2
[ "$calls" -eq 0 ] || sed 's/^/  /' "$scratch/calls.log" >&2
[ "$rc" -eq 0 ] || exit "$rc"
[ "$made" -eq 0 ] && [ "$calls" -eq 0 ]

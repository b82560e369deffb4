#!/bin/sh
# Runs a command in a session of its own, so that nothing of the user who runs the tests is
# reached: a private D-Bus session bus on which no service can be started on demand (no keyring,
# no unlock prompt, no desktop service), and a throw-away home with its own XDG folders, caches
# and runtime folder. Everything is removed at the end.
set -eu
[ "$#" -gt 0 ] || { echo "usage: private_session.sh COMMAND [ARG...]" >&2; exit 2; }

scratch="$(mktemp -d /tmp/qm-session-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/state"

# The session bus configuration, without any service folder.
cat >"$scratch/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# Whatever named the caller's own session goes; the private bus is the only one left to find.
unset DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE WAYLAND_DISPLAY
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/run"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export QM_PRIVATE_SESSION="$scratch"

rc=0
dbus-run-session --config-file="$scratch/bus.conf" -- "$@" || rc=$?
exit $rc

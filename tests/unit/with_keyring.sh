#!/bin/sh
# Runs a command against a real Secret Service: a private D-Bus session with an unlocked
# gnome-keyring, in a throw-away home so no user's keyring is touched.
set -eu
[ "$#" -gt 0 ] || { echo "usage: with_keyring.sh COMMAND [ARG...]" >&2; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"

dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Wait until the unlocked daemon owns the service name, so no second one is activated.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    [ "$tries" -lt 50 ] || { echo "with_keyring.sh: the keyring daemon did not start" >&2; exit 1; }
    sleep 0.1
  done
  "$@"
' keyring-session "$@"

#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service takes every call and never
# answers (tests/silent_secret_service.py), in a throw-away home.
set -eu
[ "$#" -gt 0 ] || { echo "usage: with_silent_keyring.sh COMMAND [ARG...]" >&2; exit 2; }

here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
export QM_SILENT_SECRET_SERVICE="$here/silent_secret_service.py"

dbus-run-session -- sh -c '
  fifo="$XDG_RUNTIME_DIR/ready"
  mkfifo "$fifo"
  "$QM_SILENT_SECRET_SERVICE" >"$fifo" &
  service=$!
  read -r line <"$fifo" || true
  [ "$line" = ready ] || { echo "with_silent_keyring.sh: the stand-in service did not start" >&2; exit 1; }
  rc=0
  "$@" || rc=$?
  kill "$service" 2>/dev/null || true
  exit $rc
' silent-keyring "$@"

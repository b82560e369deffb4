#!/bin/sh
# Runs a command in a private D-Bus session whose Secret Service takes every call and never
# answers (tests/silent_secret_service.py), in a throw-away home. Options before "--" go to the
# stand-in (for example --locked --prompt-after 2); its prompt lines are appended to the file
# named by QM_SECRET_SERVICE_LOG.
set -eu
usage="usage: with_silent_keyring.sh [STAND-IN OPTION... --] COMMAND [ARG...]"
[ "$#" -gt 0 ] || { echo "$usage" >&2; exit 2; }

stand_in_options=""
case "$1" in
  --*)
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
      stand_in_options="$stand_in_options $1"
      shift
    done
    [ "$#" -gt 1 ] || { echo "$usage" >&2; exit 2; }
    shift
    ;;
esac

here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
export QM_SILENT_SECRET_SERVICE="$here/silent_secret_service.py"
export QM_SECRET_SERVICE_LOG="$scratch/run/secret-service.log" QM_STAND_IN_OPTIONS="$stand_in_options"
: >"$QM_SECRET_SERVICE_LOG"

dbus-run-session -- sh -c '
  fifo="$XDG_RUNTIME_DIR/ready"
  mkfifo "$fifo"
  # The options are words without spaces, split here on purpose.
  # shellcheck disable=SC2086
  "$QM_SILENT_SECRET_SERVICE" --log "$QM_SECRET_SERVICE_LOG" $QM_STAND_IN_OPTIONS >"$fifo" &
  service=$!
  read -r line <"$fifo" || true
  [ "$line" = ready ] || { echo "with_silent_keyring.sh: the stand-in service did not start" >&2; exit 1; }
  rc=0
  "$@" || rc=$?
  kill "$service" 2>/dev/null || true
  exit $rc
' silent-keyring "$@"

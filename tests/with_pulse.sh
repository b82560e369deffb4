#!/bin/sh
# Runs a command against a private PulseAudio server with no sound device: a null sink (whose
# monitor delivers silence in real time) and a pipe source "mic", the default source, that plays
# raw 16 kHz mono s16le written into $QM_PULSE_MIC. PULSE_SERVER names its socket, so nothing
# reaches a user's own server.
set -eu
[ "$#" -gt 0 ] || { echo "usage: with_pulse.sh COMMAND [ARG...]" >&2; exit 2; }

dir="$(mktemp -d /tmp/qm-pulse-XXXXXX)"
pid=""
stop() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT

mkdir -p "$dir/home" "$dir/run"
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-native-protocol-unix socket=$dir/pa.sock auth-anonymous=1" \
  -L "module-null-sink sink_name=nullsink" \
  -L "module-pipe-source source_name=mic file=$dir/mic.fifo format=s16le rate=16000 channels=1" \
  >"$dir/pulse.log" 2>&1 &
pid=$!

export PULSE_SERVER="unix:$dir/pa.sock" QM_PULSE_MIC="$dir/mic.fifo"
tries=0
until pactl info >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "with_pulse.sh: PulseAudio did not start:" >&2
    cat "$dir/pulse.log" >&2
    exit 1
  fi
  sleep 0.1
done
pactl set-default-source mic

rc=0
"$@" || rc=$?
exit $rc

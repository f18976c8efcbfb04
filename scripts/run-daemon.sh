#!/usr/bin/env bash
# Installs what the daemon needs and is missing, builds zembrad-serial-midi (Release, build/run)
# and runs it in the foreground with the caller's environment (ZEMBRAD_PORT,
# ZEMBRAD_SELFTEST, ZEMBRAD_DEBUG_SERIAL, ZEMBRAD_MIDI, JACK_DEFAULT_SERVER).
#
# The daemon needs a MIDI system: the ALSA sequencer (/dev/snd/seq) or a
# running JACK server. On a PipeWire desktop without a sound card the daemon
# reaches PipeWire through PipeWire's JACK library by itself (as pw-jack
# would). When none of them is there, as on a headless machine, a private
# JACK server with the dummy driver is started for it and stopped by its PID
# when the daemon ends.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only the daemon's packages and the daemon: no sender, tests or benchmarks.
./scripts/install-deps.sh daemon
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMBRAD_BUILD_TESTS=OFF \
  -DZEMBRAD_BUILD_SENDER=OFF -DZEMBRAD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/run --target zembrad-serial-midi
daemon=build/run/daemon/zembrad-serial-midi

private_server=zembrad-run
jack_pid=""
daemon_pid=""

stop_all() {
  # A second signal must not cut the clean-up short and orphan the server.
  trap '' INT TERM
  # The daemon leaves the JACK graph before the server stops.
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  if [ -n "$jack_pid" ]; then
    kill -TERM "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
    echo "[run-daemon] private JACK server \"$private_server\" stopped" >&2
  fi
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

jack_reachable() { jack_lsp >/dev/null 2>&1; }
# PipeWire stands in for the default JACK server only; the daemon goes to it
# on its own when its JACK library finds no server.
pipewire_reachable() {
  [ "${JACK_DEFAULT_SERVER:-default}" = default ] && command -v pw-jack >/dev/null &&
    pw-jack jack_lsp >/dev/null 2>&1
}

use_private_server() {
  export JACK_DEFAULT_SERVER=$private_server
  echo "[run-daemon] watch the MIDI: JACK_DEFAULT_SERVER=$private_server stdbuf -oL jack_midi_dump -a &" \
    "then jack_connect ZembraD-Serial:ZembraD midi-monitor:input" >&2
}

if { [ "${ZEMBRAD_MIDI:-}" = jack ] || [ ! -e /dev/snd/seq ]; } && ! jack_reachable; then
  if pipewire_reachable; then
    echo "[run-daemon] PipeWire runs: the daemon reaches it through PipeWire's JACK library" \
      "(no JACK server started)" >&2
    echo "[run-daemon] watch the MIDI: pw-jack stdbuf -oL jack_midi_dump -a &" \
      "then pw-link ZembraD-Serial:ZembraD midi-monitor:input" >&2
  elif JACK_DEFAULT_SERVER=$private_server jack_reachable; then
    # Left running by someone else: use it, leave it alone.
    echo "[run-daemon] using the running JACK server \"$private_server\"" >&2
    use_private_server
  else
    echo "[run-daemon] no ALSA sequencer and no JACK server: starting a private JACK server" \
      "\"$private_server\" (dummy driver, 48 kHz, 256 frames)" >&2
    # Real-time scheduling, as jackd asks for by default: without it the
    # server's cycles run late on a busy machine and the clock wobbles. jackd
    # goes on without it quietly where it is refused, so ask first, as jackd
    # would (FIFO, priority 10).
    scheduling=--realtime
    if ! chrt --fifo 10 true 2>/dev/null; then
      scheduling=--no-realtime
      echo "[run-daemon] real-time scheduling is not allowed here: the JACK server runs without it" \
        "(MIDI may come late or be lost while the machine is busy)" >&2
    fi
    jackd "$scheduling" -n "$private_server" --port-max 32 -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    jack_pid=$!
    for _ in $(seq 1 100); do
      JACK_DEFAULT_SERVER=$private_server jack_reachable && break
      if ! kill -0 "$jack_pid" 2>/dev/null; then
        jack_pid=""
        echo "[run-daemon] the JACK server did not start" >&2
        exit 1
      fi
      sleep 0.1
    done
    use_private_server
  fi
fi

# In the background so a signal to this script reaches the traps at once;
# the script waits for the daemon and ends with its status.
"$daemon" &
daemon_pid=$!
set +e
wait "$daemon_pid"
status=$?
set -e
daemon_pid=""
exit "$status"

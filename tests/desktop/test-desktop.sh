#!/usr/bin/env bash
# A headless desktop for the sender's tests: Xvfb, a session bus, the
# accessibility bus and openbox, all private to one state directory.
#
#   test-desktop.sh start DIR   starts it; DIR/env then holds the variables a
#                               client needs (DISPLAY, DBUS_SESSION_BUS_ADDRESS,
#                               XDG_*), one NAME=VALUE a line
#   test-desktop.sh stop DIR    stops every process it started, by pid, newest
#                               first, and removes DIR
#
# Nothing is written outside DIR: the XDG directories point into it and
# GSettings uses its in-memory backend, so no user setting changes.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

# shellcheck source=desktop-helpers.sh
source "$(dirname "$0")/desktop-helpers.sh"

stop_desktop() {
  [ -f "$dir/pids" ] || { rm -rf "$dir"; return 0; }
  local pid
  for pid in $(tac "$dir/pids"); do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $(tac "$dir/pids"); do
    for _ in $(seq 100); do is_alive "$pid" || break; sleep 0.02; done
    is_alive "$pid" && kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}

start_desktop() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  mkdir -m 700 -p "$dir/runtime" "$dir/cache" "$dir/config" "$dir/data"
  : >"$dir/pids"

  # -noreset: the server must not reset when its last client leaves.
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset 9>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 test -s "$dir/display" || { echo "Xvfb did not start" >&2; return 1; }
  local display=":$(head -n1 "$dir/display")"

  local bus="unix:path=$dir/bus"
  dbus-daemon --session --fork --nopidfile --address="$bus" --print-pid=1 \
    >"$dir/dbus.pid" 2>"$dir/dbus.log"
  head -n1 "$dir/dbus.pid" >>"$dir/pids"

  cat >"$dir/env" <<EOF
DISPLAY=$display
DBUS_SESSION_BUS_ADDRESS=$bus
XDG_RUNTIME_DIR=$dir/runtime
XDG_CACHE_HOME=$dir/cache
XDG_CONFIG_HOME=$dir/config
XDG_DATA_HOME=$dir/data
GSETTINGS_BACKEND=memory
EOF
  set -a
  # shellcheck disable=SC1091
  . "$dir/env"
  set +a

  /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 \
    >"$dir/a11y.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress || { echo "accessibility bus did not start" >&2; return 1; }

  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { echo "openbox did not start" >&2; return 1; }
}

case $cmd in
  start)
    if ! start_desktop; then
      stop_desktop
      exit 1
    fi
    ;;
  stop) stop_desktop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac

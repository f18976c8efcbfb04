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

start_desktop() {
  make_desktop_dir

  # -noreset: the server must not reset when its last client leaves.
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset 9>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 test -s "$dir/display" || { echo "Xvfb did not start" >&2; return 1; }
  local display=":$(head -n1 "$dir/display")"

  local bus="unix:path=$dir/bus"
  start_session_bus "$bus"

  {
    echo "DISPLAY=$display"
    private_session_env "$bus"
    echo "GSETTINGS_BACKEND=memory"
  } >"$dir/env"
  load_desktop_env

  start_accessibility_bus || return 1

  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { echo "openbox did not start" >&2; return 1; }
}

run_desktop_command "$cmd"

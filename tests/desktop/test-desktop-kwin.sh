#!/usr/bin/env bash
# A headless KDE Plasma Wayland desktop for the sender's tests: KWin as the
# compositor (no XWayland), a session bus on which the desktop portal finds
# its KDE backend, and the accessibility bus, all private to one state
# directory.
#
#   test-desktop-kwin.sh start DIR   starts it; DIR/env then holds the
#                                    variables a client needs
#                                    (WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS,
#                                    XDG_*). DIR/kwin.log gets one
#                                    "window-added {json}" line for every
#                                    window KWin maps, so a test sees any
#                                    dialog that shows; a stand-in user
#                                    approves the portal's dialog (logged
#                                    to DIR/portal-dialogs.jsonl).
#   test-desktop-kwin.sh stop DIR    stops every process it started and
#                                    every client of its session bus, by
#                                    pid, and removes DIR
#
# Nothing is written outside DIR: the XDG directories point into it.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

# shellcheck source=desktop-helpers.sh
source "$(dirname "$0")/desktop-helpers.sh"

kwin_call() {  # PATH INTERFACE.METHOD ARGS...: one call to KWin, its reply on stdout
  local path=$1 method=$2; shift 2
  timeout 5 dbus-send --session --print-reply --dest=org.kde.KWin "$path" "$method" "$@"
}

# Loads a KWin script that stays loaded while the desktop runs.
load_kwin_script() {  # FILE NAME
  local id
  id=$(kwin_call /Scripting org.kde.kwin.Scripting.loadScript "string:$1" "string:$2" \
    | sed -n 's/^ *int32 \(-\?[0-9]*\)$/\1/p')
  [ -n "$id" ] && [ "$id" -ge 0 ] || return 1
  # KWin 5 puts the script's object at /ID, KWin 6 at /Scripting/ScriptID.
  kwin_call "/$id" org.kde.kwin.Script.run >/dev/null 2>&1 ||
    kwin_call "/Scripting/Script$id" org.kde.kwin.Script.run >/dev/null
}

start_desktop() {
  make_desktop_dir
  local bus="unix:path=$dir/bus" wayland="wl-mirvane-kwin-$$"

  # The portal picks its backend by XDG_CURRENT_DESKTOP (kde.portal says
  # UseIn=KDE) and inherits the bus's environment when started on demand;
  # the KDE backend is a Qt program that must find the Wayland display.
  {
    private_session_env "$bus"
    cat <<EOF2
GSETTINGS_BACKEND=memory
XDG_CURRENT_DESKTOP=KDE
XDG_SESSION_TYPE=wayland
QT_QPA_PLATFORM=wayland
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
WAYLAND_DISPLAY=$wayland
EOF2
  } >"$dir/env"
  load_desktop_env
  unset DISPLAY XAUTHORITY AT_SPI_BUS_ADDRESS

  start_session_bus "$bus"
  start_accessibility_bus || return 1

  # The packaged binary carries a file capability (cap_sys_resource) that a
  # container refuses to exec; a copy has none and needs none.
  cp /usr/bin/kwin_wayland "$dir/kwin_wayland"
  # KWin 6 offers its screencast and fake-input protocols only to programs
  # a desktop entry grants them; the portal's own entry does, but KWin's
  # lookup of it fails on this desktop, so there the grants are not checked.
  # KWin 5.27 keeps its checks.
  case $(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null) in
    *:5.*) ;;
    *) export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 ;;
  esac
  KWIN_COMPOSE=Q QT_LOGGING_RULES="kwin_scripting.debug=true" \
    "$dir/kwin_wayland" --virtual --width 1280 --height 800 --socket "$wayland" \
    --no-lockscreen --no-global-shortcuts --no-kactivities >"$dir/kwin.log" 2>&1 &
  local kwin_pid=$!
  echo $kwin_pid >>"$dir/pids"
  # KWin takes its bus name before it registers its objects: ready once the
  # scripting service itself answers.
  wait_for 20 test -S "$dir/runtime/$wayland" \
    && wait_for 20 kwin_call /Scripting org.kde.kwin.Scripting.isScriptLoaded string:none \
    && is_alive $kwin_pid \
    || { echo "kwin_wayland did not start" >&2; cat "$dir/kwin.log" >&2; return 1; }

  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  load_kwin_script "$here/kwin_window_watch.js" mirvane-test-window-watch \
    || { echo "KWin did not run the window watch" >&2; return 1; }
  # Plasma 6's portal asks once before it lends its keyboard: the stand-in
  # user approves (through the dialog's accessibility tree, which the Qt
  # programs on this desktop always offer).
  /usr/bin/python3 "$here/portal_approver.py" "$dir/portal-dialogs.jsonl" \
    >"$dir/approver.log" 2>&1 &
  echo $! >>"$dir/pids"
}

run_desktop_command "$cmd"

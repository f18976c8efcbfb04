#!/usr/bin/env bash
# A headless GNOME Wayland desktop for the sender's tests: mutter as the
# compositor (with XWayland when it can have one), a session bus on which
# the desktop portal finds its GNOME backend, and the accessibility bus, all
# private to one state directory.
#
#   test-desktop-wayland.sh start DIR   starts it; DIR/env then holds the
#                                       variables a client needs
#                                       (WAYLAND_DISPLAY, DISPLAY, XAUTHORITY,
#                                       DBUS_SESSION_BUS_ADDRESS, XDG_*)
#                                       A stand-in user answers the portal's
#                                       dialogs (logged to DIR/portal-dialogs
#                                       .jsonl) and a portal keyboard stands
#                                       in for the seat's physical one.
#   test-desktop-wayland.sh stop DIR    stops every process it started and
#                                       every client of its session bus, by
#                                       pid, and removes DIR
#
# Nothing is written outside DIR (but X's own socket folder where a machine
# has none, see mutter_command): the XDG directories point into it and
# GSettings uses its in-memory backend, so no user setting changes.
#
# With MIRVANE_TEST_SHELL=gnome-shell (test-desktop-gnome.sh) the compositor
# is GNOME Shell instead, with a private, empty system bus (its login-manager
# code needs one) and the sender's shell extension from
# MIRVANE_SHELL_EXTENSION (a folder) installed and enabled before it starts,
# through a settings key file in DIR; its own virtual keyboard stands in for
# the seat's, so no portal session is opened and the stand-in user only
# records dialogs.
set -euo pipefail
shell=${MIRVANE_TEST_SHELL:-mutter}

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

# shellcheck source=desktop-helpers.sh
source "$(dirname "$0")/desktop-helpers.sh"

# XWayland's socket folder must be root's, writable by all and sticky (the
# owner of the folder could remove the sockets in it); where the shared one
# is not, mutter gets a private one in a mount namespace of its own (clients
# reach XWayland through its abstract socket anyway). Where
# there is none (a machine that never ran X), mutter would make it under its
# umask (1755), which XWayland then refuses, and leave it so for every later
# X server: root makes it as the system does at boot (1777, root's); anyone
# else goes without XWayland.
mutter_command() {
  local x11dir=/tmp/.X11-unix mode
  mode=$(stat -c '%a %u' "$x11dir" 2>/dev/null || echo missing)
  if [ "$mode" = missing ] && [ "$(id -u)" = 0 ]; then
    mkdir -m 1777 "$x11dir" 2>/dev/null || true
    mode=$(stat -c '%a %u' "$x11dir" 2>/dev/null || echo missing)
  fi
  if [ "$mode" = "1777 0" ]; then
    echo "$shell"
  elif [ "$mode" != missing ] && [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    echo "unshare -m --propagation private sh -c 'mount -t tmpfs -o mode=1777 tmpfs $x11dir && exec $shell \"\$@\"' $shell"
  fi  # else: no way to XWayland here
}

# GNOME Shell loads extensions only at its start: the extension is copied
# into the user's extension folder and enabled in the settings key file
# before it runs. MIRVANE_SHELL_EXTENSION holds both builds: "module" for
# GNOME Shell 45 and later, "legacy" for 43 and 44.
install_shell_extension() {
  local source=${MIRVANE_SHELL_EXTENSION:-} uuid major
  major=$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
  [ -n "$major" ] || { echo "gnome-shell does not say its version" >&2; return 1; }
  if [ "$major" -ge 45 ]; then source=$source/module; else source=$source/legacy; fi
  [ -f "$source/metadata.json" ] || { echo "no shell extension in '$source'" >&2; return 1; }
  uuid=$(sed -n 's/^ *"uuid": *"\([^"]*\)".*/\1/p' "$source/metadata.json")
  mkdir -p "$dir/data/gnome-shell/extensions/$uuid" "$dir/config/glib-2.0/settings"
  cp "$source"/metadata.json "$source"/*.js "$dir/data/gnome-shell/extensions/$uuid/"
  cat >"$dir/config/glib-2.0/settings/keyfile" <<EOF2
[org/gnome/shell]
enabled-extensions=['$uuid']
disable-user-extensions=false
welcome-dialog-last-shown-version='999'
EOF2
}

shell_extension_answers() {
  dbus-send --session --print-reply --dest=org.zembrad.MirvaneSend.Shell \
    /org/zembrad/MirvaneSend/Shell org.freedesktop.DBus.Introspectable.Introspect
}

# Waits until mutter's Wayland socket is up and, unless started without X11,
# XWayland answers (its DISPLAY and XAUTHORITY then go to DIR/env.x11).
mutter_ready() {  # PID SOCKET with-x11|no-x11
  local pid=$1 socket=$2 attempt=$3 deadline=$((SECONDS + 20)) display auth
  while [ $SECONDS -lt $deadline ]; do
    is_alive "$pid" || return 1
    if [ -S "$socket" ]; then
      [ "$attempt" = no-x11 ] && return 0
      display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$dir/mutter.log" | head -n1)
      auth=$(ls "$dir"/runtime/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)
      if [ -n "$display" ] && [ -n "$auth" ] && \
         DISPLAY=$display XAUTHORITY=$auth xprop -root >/dev/null 2>&1 && is_alive "$pid"; then
        printf 'DISPLAY=%s\nXAUTHORITY=%s\n' "$display" "$auth" >"$dir/env.x11"
        return 0
      fi
    fi
    sleep 0.02
  done
  return 1
}

start_desktop() {
  make_desktop_dir
  local bus="unix:path=$dir/bus" wayland="wl-mirvane-$$"

  # The portal picks its backend by XDG_CURRENT_DESKTOP (gnome.portal says
  # UseIn=gnome) and inherits the bus's environment when started on demand.
  {
    private_session_env "$bus"
    cat <<EOF2
GSETTINGS_BACKEND=$([ "$shell" = gnome-shell ] && echo keyfile || echo memory)
XDG_CURRENT_DESKTOP=GNOME
XDG_SESSION_TYPE=wayland
WAYLAND_DISPLAY=$wayland
EOF2
  } >"$dir/env"
  load_desktop_env
  unset DISPLAY XAUTHORITY AT_SPI_BUS_ADDRESS

  start_session_bus "$bus"
  if [ "$shell" = gnome-shell ]; then
    dbus-daemon --session --fork --nopidfile --address="unix:path=$dir/system-bus" \
      --print-pid=1 >"$dir/system-bus.pid" 2>"$dir/system-bus.log"
    head -n1 "$dir/system-bus.pid" >>"$dir/pids"
    echo "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/system-bus" >>"$dir/env"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system-bus"
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/display_manager_stand_in.py" \
      >"$dir/display-manager.log" 2>&1 &
    echo $! >>"$dir/pids"
    wait_for 10 dbus-send --system --print-reply --dest=org.gnome.DisplayManager \
      /org/gnome/DisplayManager/Manager org.freedesktop.DBus.Properties.Get \
      string:org.gnome.DisplayManager.Manager string:Version \
      || { echo "the display manager stand-in did not start" >&2; return 1; }
    install_shell_extension
  fi

  start_accessibility_bus || return 1

  # Without XWayland when it cannot start here (mutter gives up on it).
  local attempt with_x11
  with_x11=$(mutter_command)
  for attempt in with-x11 no-x11; do
    if [ $attempt = with-x11 ]; then
      [ -n "$with_x11" ] || continue
      eval "$with_x11 --headless --wayland --virtual-monitor 1280x800 \
        --wayland-display=$wayland" >"$dir/mutter.log" 2>&1 &
    else
      $shell --no-x11 --headless --wayland --virtual-monitor 1280x800 \
        --wayland-display="$wayland" >"$dir/mutter.log" 2>&1 &
    fi
    local mutter_pid=$!
    echo $mutter_pid >>"$dir/pids"
    if mutter_ready $mutter_pid "$dir/runtime/$wayland" $attempt; then break; fi
    kill $mutter_pid 2>/dev/null || true
    rm -f "$dir/runtime/$wayland" "$dir/runtime/$wayland.lock" "$dir/env.x11"
    [ $attempt = with-x11 ] || { echo "$shell did not start" >&2; cat "$dir/mutter.log" >&2; return 1; }
  done
  [ -f "$dir/env.x11" ] && cat "$dir/env.x11" >>"$dir/env"

  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  /usr/bin/python3 "$here/portal_approver.py" "$dir/portal-dialogs.jsonl" \
    >"$dir/approver.log" 2>&1 &
  echo $! >>"$dir/pids"
  if [ "$shell" = gnome-shell ]; then
    wait_for 30 shell_extension_answers \
      || { echo "the shell extension did not start" >&2; cat "$dir/mutter.log" >&2; return 1; }
    return 0
  fi
  /usr/bin/python3 "$here/seat_keyboard.py" "$dir/seat-keyboard.ready" \
    >"$dir/seat-keyboard.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 30 test -s "$dir/seat-keyboard.ready" \
    || { echo "no keyboard from the portal" >&2; cat "$dir/seat-keyboard.log" >&2; return 1; }
}

run_desktop_command "$cmd"

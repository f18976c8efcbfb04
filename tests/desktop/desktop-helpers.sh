# Shell helpers shared by the test desktops (sourced, not run).

wait_for() {  # wait_for SECONDS COMMAND...: polls every 20 ms
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
  done
}

is_alive() {  # a reaped-late zombie counts as gone
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

# Processes the session bus started on demand (the portals, the permission
# store) belong to this desktop too: they are found through the bus.
bus_client_pids() {
  local names name
  names=$(timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null \
    | sed -n 's/^ *string "\(:[^"]*\)"$/\1/p') || return 0
  for name in $names; do
    timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" \
      2>/dev/null | sed -n 's/^ *uint32 \([0-9]*\)$/\1/p' || true
  done | sort -u
}

# This script and the processes that called it (a test holds the session
# bus too) are never stopped.
ancestors() {
  local pid=$$
  while [ "$pid" -gt 1 ]; do
    echo "$pid"
    pid=$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null) || break
  done
}

# Stops a desktop started under DIR ($dir): every pid in DIR/pids and
# every client of its session bus, newest first, then removes DIR.
stop_desktop() {
  [ -f "$dir/pids" ] || { rm -rf "$dir"; return 0; }
  local pid pids keep
  if [ -f "$dir/env" ]; then
    keep=$(ancestors)
    pids=$(set -a; . "$dir/env"; set +a; bus_client_pids)
    for pid in $pids; do
      grep -qx "$pid" <<<"$keep" && continue
      grep -qx "$pid" "$dir/pids" || echo "$pid" >>"$dir/pids"
    done
  fi
  for pid in $(tac "$dir/pids"); do kill "$pid" 2>/dev/null || true; done
  for pid in $(tac "$dir/pids"); do
    for _ in $(seq 100); do is_alive "$pid" || break; sleep 0.02; done
    is_alive "$pid" && kill -9 "$pid" 2>/dev/null || true
  done
  # The document portal's FUSE mount, when one was made.
  fusermount3 -u -z "$dir/runtime/doc" >/dev/null 2>&1 || true
  rm -rf "$dir"
}

# DIR ($dir) made absolute, with private XDG directories and an empty pid
# list: nothing a desktop starts writes outside it.
make_desktop_dir() {
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  mkdir -m 700 -p "$dir/runtime" "$dir/cache" "$dir/config" "$dir/data" "$dir/state"
  : >"$dir/pids"
}

# The env lines that point a client at DIR's XDG directories and at the
# session bus BUS.
private_session_env() {
  cat <<EOF2
DBUS_SESSION_BUS_ADDRESS=$1
XDG_RUNTIME_DIR=$dir/runtime
XDG_CACHE_HOME=$dir/cache
XDG_CONFIG_HOME=$dir/config
XDG_DATA_HOME=$dir/data
XDG_STATE_HOME=$dir/state
EOF2
}

# Exports every variable of DIR/env into this shell.
load_desktop_env() {
  set -a
  # shellcheck disable=SC1091
  . "$dir/env"
  set +a
}

start_session_bus() {  # start_session_bus ADDRESS
  dbus-daemon --session --fork --nopidfile --address="$1" --print-pid=1 \
    >"$dir/dbus.pid" 2>"$dir/dbus.log"
  head -n1 "$dir/dbus.pid" >>"$dir/pids"
}

# The bus itself always runs; TEST_DESKTOP_ACCESSIBILITY=off leaves the
# session's accessibility switch (org.a11y.Status IsEnabled) off, as on a
# desktop where no assistive tool ever ran. Either way the switch lives in
# GSettings' memory backend: nothing outlasts the desktop.
start_accessibility_bus() {
  local enabled=1
  [ "${TEST_DESKTOP_ACCESSIBILITY:-on}" = off ] && enabled=0
  /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=$enabled >"$dir/a11y.log" 2>&1 &
  echo $! >>"$dir/pids"
  # Asking org.a11y.Bus before the launcher holds the name would have the
  # session bus start a second launcher of its own, with the session bus's
  # environment (the real user's settings and folders); ours would then
  # lose the name and quit. So wait for the name first.
  wait_for 10 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus \
      /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus \
      | grep -q "boolean true"' || { echo "accessibility bus did not start" >&2; return 1; }
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus >/dev/null \
    org.a11y.Bus.GetAddress || { echo "accessibility bus did not answer" >&2; return 1; }
}

# The scripts' command line: start (a desktop that fails half-way is
# stopped again) or stop.
run_desktop_command() {  # run_desktop_command start|stop
  case $1 in
    start)
      if ! start_desktop; then
        stop_desktop
        exit 1
      fi
      ;;
    stop) stop_desktop ;;
    *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
  esac
}

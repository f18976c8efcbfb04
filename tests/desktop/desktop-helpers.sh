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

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

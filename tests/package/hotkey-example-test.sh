#!/usr/bin/env bash
# Runs examples/mirvane-hotkey.sh against the GTK chat fixture on the headless
# test desktop, with the built mirvane-send, and checks what the chat got.
#   hotkey-example-test.sh SOURCE_DIR MIRVANE_SEND
# Exit 77 (skipped) when the desktop's tools are missing.
set -euo pipefail
src=${1:?usage: hotkey-example-test.sh SOURCE_DIR MIRVANE_SEND}
sender=${2:?usage: hotkey-example-test.sh SOURCE_DIR MIRVANE_SEND}
for tool in Xvfb xclip xprop openbox dbus-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
desk=$work/desktop
chat_pid=
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  exec 7>&- 2>/dev/null || true
  if [ -n "$chat_pid" ]; then
    kill "$chat_pid" 2>/dev/null || true
    wait "$chat_pid" 2>/dev/null || true
  fi
  "$src/tests/desktop/test-desktop.sh" stop "$desk" || true
  rm -rf "$work"
}
trap cleanup EXIT

"$src/tests/desktop/test-desktop.sh" start "$desk"
set -a
# shellcheck disable=SC1091
. "$desk/env"
set +a

# The fixture reads commands on stdin and ends at its end: hold it open.
mkfifo "$work/chat-in"
/usr/bin/python3 "$src/tests/desktop/gtk_chat.py" --wm-class HotkeyChat --log "$work/chat.log" \
  <"$work/chat-in" >"$work/chat.out" 2>&1 &
chat_pid=$!
exec 7>"$work/chat-in"
for _ in $(seq 100); do
  xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 0x && break
  sleep 0.05
done

mkdir -p "$work/bin"
ln -s "$(realpath "$sender")" "$work/bin/mirvane-send"
export PATH=$work/bin:$PATH MIRVANE_TARGET=HotkeyChat HOME=$work
# The sender keeps its word in the default state folder.
unset XDG_STATE_HOME
state_file=$work/.local/state/mirvane-send.result

failures=0
# case name | target | primary selection | arguments | standard input | exit code | stored word | last chat event
while IFS='|' read -r name target primary args input code word event; do
  printf '%s' "$primary" | xclip -selection primary -in 2>/dev/null
  status=0
  # shellcheck disable=SC2086
  printf '%s' "$input" | MIRVANE_TARGET=$target "$src/examples/mirvane-hotkey.sh" $args \
    2>"$work/notice" || status=$?
  sleep 0.3
  last=$(tail -n 1 "$work/chat.log" 2>/dev/null || true)
  stored=$(cat "$state_file" 2>/dev/null || true)
  if [ "$status" -ne "$code" ] || [ "$stored" != "$word" ] ||
     { [ -n "$event" ] && [ "$last" != "$event" ]; }; then
    echo "FAIL $name: exit $status (want $code), stored '$stored' (want '$word'), chat's last event '$last' (want '$event'), notice '$(cat "$work/notice")'" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name: $(head -c 300 "$work/notice")"
  fi
done <<'CASES'
standard input is the prompt|HotkeyChat|ignored|-|hello from the hotkey|0|OK|{"event": "submit", "text": "hello from the hotkey"}
selection, new chat|HotkeyChat|selected text|--handoff||0|OK|{"event": "submit", "text": "selected text"}
a prompt on the command line is refused, nothing sent|HotkeyChat|x|secret words||64|OK|{"event": "submit", "text": "selected text"}
no chat application|NoSuchChat|x|||3|NO_CHERRY|
nothing selected, the sender not run|HotkeyChat||||7|NO_CHERRY|
CASES

# Another local user polling every process's arguments while the script runs
# must never see the prompt. The pattern is in a file, so the poll's own
# arguments do not carry it.
secret="a secret prompt $RANDOM$RANDOM"
printf '%s\n' "$secret" >"$work/secret"
seen=0
printf '%s' "$secret" | MIRVANE_TARGET=HotkeyChat "$src/examples/mirvane-hotkey.sh" - \
  2>"$work/notice" &
script_pid=$!
while kill -0 "$script_pid" 2>/dev/null; do
  if grep -qsaFf "$work/secret" /proc/[0-9]*/cmdline; then seen=$((seen + 1)); fi
done
wait "$script_pid" || true
if [ "$seen" -ne 0 ] || ! tail -n 1 "$work/chat.log" | grep -qF "$secret"; then
  echo "FAIL the prompt stays out of every process's arguments: seen in $seen polls, chat's last event '$(tail -n 1 "$work/chat.log")'" >&2
  failures=$((failures + 1))
else
  echo "ok   the prompt stays out of every process's arguments"
fi

exit "$failures"

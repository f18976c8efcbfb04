#!/usr/bin/env bash
# Both programs' folders are layers; each include is checked against them.
#
# The daemon, bottom to top:
#   platform -> core -> serial, midi -> relay -> channels -> interpreter -> app
# A folder includes its own layer and the layers below it, never one above;
# the production code includes no test support, and a folder's tests include
# no other folder's tests (shared doubles and fixtures live in tests/support).
#
# The sender, bottom to top:
#   platform (the desktop interface and key codes) -> platform/common ->
#   platform/atspi -> platform/x11 | platform/wayland -> platform/chooser
# The two session backends never include each other; the sender's logic
# (the files in sender/ itself) sees only the interface at the bottom.
# Within the Wayland backend, bottom to top: its own parts (platform/wayland)
# -> one folder per route (kwin, portal, shell), which never include each
# other -> its wiring (session_routes, wayland_desktop), which picks a route.
# Test doubles live in sender/tests/support, as the daemon's do.
#
# Prints each include that breaks a rule and fails when there is one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/daemon"

rank() {
  case $1 in
    platform) echo 0 ;;
    core) echo 1 ;;
    serial | midi) echo 2 ;;
    relay) echo 3 ;;  # writes its dashboard lines through serial/writer.h
    channels) echo 4 ;;
    interpreter) echo 5 ;;
    app) echo 6 ;;
    *) echo -1 ;;
  esac
}

failures=0
report() {
  echo "check-layers: daemon/$1 includes \"$2\": $3" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  folder=${file%%/*}
  while IFS= read -r included; do
    target=${included%%/*}
    [[ $included == */* && -d $target ]] || continue  # same folder or a third-party header
    if [[ $file == tests/support/* ]]; then
      [[ $included == */tests/* && $included != tests/support/* ]] &&
        report "$file" "$included" "test support uses no folder's tests"
    elif [[ $file == */tests/* ]]; then
      [[ $included == */tests/* && $included != tests/support/* && $target != "$folder" ]] &&
        report "$file" "$included" "tests reach no other folder's tests; shared ones go to tests/support"
    elif [[ $target == tests ]]; then
      report "$file" "$included" "the program includes no test support"
    elif (($(rank "$target") < 0 || $(rank "$folder") < 0)); then
      report "$file" "$included" "a folder outside the layers (add it to scripts/check-layers.sh)"
    elif (($(rank "$target") > $(rank "$folder"))); then
      report "$file" "$included" "$target is a layer above $folder"
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)

# The sender: a file's layer is its folder below platform/ ("platform" for
# the interface files beside them), "logic" for sender/ itself.
cd "$root/sender"

sender_layer() {
  case $1 in
    tests/*) echo tests ;;
    platform/wayland/session_routes.* | platform/wayland/wayland_desktop.*) echo platform/wayland-wiring ;;
    platform/*/*) echo "${1%/*}" ;;
    platform/*) echo platform ;;
    *) echo logic ;;
  esac
}

sender_rank() {
  case $1 in
    platform) echo 0 ;;
    platform/common) echo 1 ;;
    platform/atspi) echo 2 ;;
    platform/x11 | platform/wayland) echo 3 ;;
    platform/wayland/kwin | platform/wayland/portal | platform/wayland/shell) echo 4 ;;
    platform/wayland-wiring) echo 5 ;;
    platform/chooser) echo 6 ;;
    *) echo -1 ;;
  esac
}

sender_report() {
  echo "check-layers: sender/$1 includes \"$2\": $3" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  layer=$(sender_layer "$file")
  while IFS= read -r included; do
    # A name found beside the file is its own folder's; others are found from
    # sender/ (the include path); the rest are third-party headers.
    [[ -f $(dirname "$file")/$included && $(dirname "$file") != . ]] && continue
    [[ -f $included ]] || continue
    target=$(sender_layer "$included")
    if [[ $file == tests/support/* ]]; then
      [[ $target == tests && $included != tests/support/* ]] &&
        sender_report "$file" "$included" "test support uses no test"
    elif [[ $layer == tests ]]; then
      continue
    elif [[ $target == tests ]]; then
      sender_report "$file" "$included" "the program includes no test support"
    elif [[ $layer == logic ]]; then
      [[ $target == logic || $target == platform ]] ||
        sender_report "$file" "$included" "the logic sees the desktop only through platform/*.h"
    elif [[ $target == logic ]]; then
      sender_report "$file" "$included" "the platform layers include none of the logic"
    elif (($(sender_rank "$layer") < 0 || $(sender_rank "$target") < 0)); then
      sender_report "$file" "$included" "a folder outside the layers (add it to scripts/check-layers.sh)"
    elif (($(sender_rank "$target") > $(sender_rank "$layer"))); then
      sender_report "$file" "$included" "$target is a layer above $layer"
    elif [[ $target != "$layer" ]] && (($(sender_rank "$target") == $(sender_rank "$layer"))); then
      sender_report "$file" "$included" "$layer and $target are beside each other"
    elif [[ $layer == platform/x11* && $target == platform/wayland* ||
            $layer == platform/wayland* && $target == platform/x11* ]]; then
      sender_report "$file" "$included" "$layer and $target are backends beside each other"
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)

if ((failures > 0)); then
  echo "check-layers: $failures include(s) point the wrong way" >&2
  exit 1
fi
echo "check-layers: no include points up"

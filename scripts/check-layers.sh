#!/usr/bin/env bash
# The daemon's folders are layers. Bottom to top:
#   platform -> core -> serial, midi, relay -> channels -> interpreter -> app
# A folder includes its own layer and the layers below it, never one above;
# the production code includes no test support, and a folder's tests include
# no other folder's tests (shared doubles and fixtures live in tests/support).
# Prints each include that breaks a rule and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../daemon"

rank() {
  case $1 in
    platform) echo 0 ;;
    core) echo 1 ;;
    serial | midi | relay) echo 2 ;;
    channels) echo 3 ;;
    interpreter) echo 4 ;;
    app) echo 5 ;;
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

if ((failures > 0)); then
  echo "check-layers: $failures include(s) point the wrong way" >&2
  exit 1
fi
echo "check-layers: no include points up"

#!/usr/bin/env bash
# Every message text in the daemon's sources appears in docs/messages.md:
# each string literal that holds Chinese (or other non-ASCII) text or begins
# with a log prefix ("[zembrad-serial] ", "[action] " …), exactly as the page
# must quote it. A message built from pieces is found piece by piece, so the
# page quotes it whole with its fixed text between the placeholders.
# Usage: check-messages.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
page="$root/docs/messages.md"
[ -f "$page" ] || { echo "check-messages: no $page" >&2; exit 2; }

missing=0
while IFS= read -r text; do
  if ! grep -qF -- "$text" "$page"; then
    echo "check-messages: not in docs/messages.md: $text" >&2
    missing=$((missing + 1))
  fi
done < <(
  find "$root/daemon" -name '*.cpp' -not -path '*/tests/*' -print0 | sort -z |
    xargs -0 grep -hv '^[[:space:]]*//' |
    grep -oP '"(?:[^"\\]|\\.)*"' |
    sed -e 's/^"//' -e 's/"$//' -e 's/\\n$//' -e 's/\\"/"/g' -e 's/\\\\/\\/g' |
    grep -P '[^\x00-\x7F]|^\[[a-z-]+\] ' | sort -u
)
if [ "$missing" -gt 0 ]; then
  echo "check-messages: $missing message text(s) missing from docs/messages.md" >&2
  exit 1
fi
echo "check-messages: every message text of the daemon is in docs/messages.md"

#!/usr/bin/env bash
# Renders both man pages (groff warnings are failures) and checks that they
# document what the programs actually use: every environment variable they
# read, the sender's options and result words with their exit codes, the
# daemon's message prefixes. Exit 77 (skipped) without groff.
#   man-pages-test.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: man-pages-test.sh SOURCE_DIR}
if ! command -v groff >/dev/null 2>&1; then
  echo "SKIP: groff is not installed"
  exit 77
fi
export LC_ALL=C.UTF-8

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

declare -A text
for page in zembrad-serial-midi mirvane-send; do
  file=$src/packaging/$page.1
  warnings=$(preconv "$file" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
  # Plain text on one line, so a term broken across lines still matches.
  text[$page]=$(preconv "$file" | groff -man -Tutf8 -P-cbou 2>/dev/null | tr -s ' \n' '  ')
done

expect() { # page, term
  grep -qF -- "$2" <<<"${text[$1]}" || fail "$1.1 does not mention '$2'"
}

# Non-test sources of one program.
sources() { find "$src/$1" -path '*/tests' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print; }

environment_of() {
  sources "$1" | xargs grep -ho 'getenv("[A-Z_]*")' | sed 's/getenv("\(.*\)")/\1/' | sort -u
}

for var in $(environment_of daemon); do expect zembrad-serial-midi "$var"; done
for var in $(environment_of sender); do expect mirvane-send "$var"; done

# The daemon's message classes: every "[name] " prefix its code writes.
while read -r prefix; do
  expect zembrad-serial-midi "$prefix"
done < <(sources daemon | xargs grep -ho '"\[[a-z-]*\] ' | tr -d '"' | sort -u)

# Result words and exit codes, as sender/results.h defines them.
while read -r word code; do
  expect mirvane-send "$word, exit code $code"
done < <(sed -n 's/.*{"\([A-Z_]*\)", *\([0-9]*\)}.*/\1 \2/p' "$src/sender/results.h")

for option in $(sources sender | xargs grep -ho '"--[a-z-]*"' | tr -d '"' | sort -u); do
  expect mirvane-send "$option"
done

for term in "/dev/cu.usbmodem" ".config/zembrad/environment" "zembrad-serial-midi.service" \
            "串口不在了，等待…" "MIDIClientCreate 失败：" "MIDISourceCreateWithProtocol 失败：" \
            "MIDIReceivedEventList 失败" "9001 收到 HTTP 请求，已断开（可能是跨协议攻击）" \
            "EXIT STATUS" "ZEMBRAD_SELFTEST=1"; do
  expect zembrad-serial-midi "$term"
done
for term in "\$XDG_STATE_HOME/mirvane-send.result" ".local/state" "com.kangfenmao.CherryStudio" \
            "StartupWMClass" "_GTK_APPLICATION_ID" "first window that carries the name" \
            "CHECK trusted=1 front=" "EMPTY" "DRAFT" "NONE"; do
  expect mirvane-send "$term"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "man pages OK"

#!/usr/bin/env bash
# Checks the installed systemd user unit with `systemd-analyze verify`.
# verify only warns (exit 0) about unknown keys and bad values, so any output
# counts as a failure. Exit 77 (skipped) without systemd-analyze.
#   unit-verify-test.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: unit-verify-test.sh BUILD_DIR}
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

# verify wants ExecStart to exist; point it at the binary in the DESTDIR tree.
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" \
  "$root/usr/lib/systemd/user/zembrad-serial-midi.service" \
  >"$work/units/zembrad-serial-midi.service"

# With man installed, verify also checks that Documentation=man:... resolves.
man_check=--man=no
command -v man >/dev/null 2>&1 && man_check=--man=yes

status=0
output=$(XDG_RUNTIME_DIR=$work/runtime MANPATH=$root/usr/share/man \
  systemd-analyze verify --user "$man_check" "$work/units/zembrad-serial-midi.service" 2>&1) ||
  status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "FAIL: systemd-analyze verify (exit $status):" >&2
  echo "$output" >&2
  exit 1
fi
echo "unit verifies ($(systemd-analyze --version | head -n1))"

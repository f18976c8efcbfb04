#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR, once with prefix /usr and once
# with /opt/zembrad, and checks the tree that comes out.
#   install-tree-test.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install-tree-test.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

check_prefix() {
  local prefix=$1 root=$2
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install with prefix $prefix"; return; }
  local top=$root$prefix

  local mode path
  while read -r mode path; do
    if [ ! -f "$top/$path" ]; then
      fail "$prefix: $path missing"
    elif [ "$(stat -c %a "$top/$path")" != "$mode" ]; then
      fail "$prefix: $path has mode $(stat -c %a "$top/$path"), expected $mode"
    fi
  done <<'LIST'
755 bin/zembrad-serial-midi
755 bin/mirvane-send
644 lib/systemd/user/zembrad-serial-midi.service
644 lib/udev/rules.d/70-zembrad-usbmodem.rules
644 share/man/man1/zembrad-serial-midi.1.gz
644 share/man/man1/mirvane-send.1.gz
644 share/doc/zembrad/README.md
644 share/doc/zembrad/docs/install.md
644 share/doc/zembrad/docs/device-protocol.md
644 share/doc/zembrad/docs/hub-protocol.md
644 share/doc/zembrad/environment.example
644 share/doc/zembrad/copyright
755 share/doc/zembrad/examples/mirvane-hotkey.sh
755 share/doc/zembrad/examples/fake-hub.py
755 share/doc/zembrad/examples/virtual-device.py
644 share/gnome-shell/extensions/mirvane-send@zembrad/metadata.json
644 share/gnome-shell/extensions/mirvane-send@zembrad/extension.js
644 share/gnome-shell/extensions/mirvane-send@zembrad/service.js
LIST

  # The unit starts the daemon where this prefix put it.
  local unit=$top/lib/systemd/user/zembrad-serial-midi.service
  if [ -f "$unit" ]; then
    grep -qx "ExecStart=$prefix/bin/zembrad-serial-midi" "$unit" ||
      fail "$prefix: unit's ExecStart is '$(grep ^ExecStart= "$unit")'"
    ! grep -q '@[A-Z_]*@' "$unit" || fail "$prefix: unit still holds a placeholder"
  fi

  # The shell extension answers the sender that this prefix installed.
  local metadata=$top/share/gnome-shell/extensions/mirvane-send@zembrad/metadata.json
  if [ -f "$metadata" ]; then
    grep -qF "\"sender-paths\": [\"$prefix/bin/mirvane-send\"]" "$metadata" ||
      fail "$prefix: extension answers $(grep sender-paths "$metadata")"
    # The build installed is the one this system's shell loads: declared for
    # its version, an ES module from GNOME Shell 45 on.
    local major
    major=$(gnome-shell --version 2>/dev/null | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
    if [ -n "$major" ]; then
      grep -q "\"shell-version\": \[.*\"$major\"" "$metadata" ||
        fail "$prefix: extension is not for GNOME Shell $major: $(grep shell-version "$metadata")"
      local entry=$top/share/gnome-shell/extensions/mirvane-send@zembrad/extension.js
      if [ "$major" -ge 45 ]; then
        grep -q '^export default class' "$entry" || fail "$prefix: extension.js is no ES module"
      else
        grep -q '^function init(' "$entry" || fail "$prefix: extension.js has no init()"
      fi
    fi
  fi

  # Every relative link of the shipped README and pages leads to a shipped file.
  local doc target
  for doc in "$top"/share/doc/zembrad/README.md "$top"/share/doc/zembrad/docs/*.md; do
    [ -f "$doc" ] || continue
    while read -r target; do
      target=${target%%#*}
      [ -n "$target" ] || continue
      [ -e "$(dirname "$doc")/$target" ] || fail "$prefix: ${doc#"$top"/} links to missing $target"
    done < <(grep -o '](\([^)]*\))' "$doc" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*:')
  done

  for page in zembrad-serial-midi mirvane-send; do
    local gz=$top/share/man/man1/$page.1.gz
    [ -f "$gz" ] && ! gzip -t "$gz" 2>/dev/null && fail "$prefix: $page.1.gz is not gzip"
  done

  # Nothing lands outside the prefix.
  local stray
  stray=$(find "$root" -type f ! -path "$top/*")
  [ -z "$stray" ] || fail "$prefix: installed outside the prefix: $stray"
}

check_prefix /usr "$work/usr-root"
check_prefix /opt/zembrad "$work/opt-root"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "install tree OK"

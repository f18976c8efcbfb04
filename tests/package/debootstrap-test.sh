#!/usr/bin/env bash
# Builds the Debian package, installs it into a pristine Debian 12 (bookworm)
# root made by debootstrap, and runs the installed programs there: the
# daemon's self-test against a JACK dummy server and on PipeWire (with
# WirePlumber and PipeWire's JACK library, no JACK server), and
# `mirvane-send --check` without a desktop (NOT_TRUSTED, exit 2).
#
#   tests/package/debootstrap-test.sh [BUILD_DIR]     (default: build/deb)
#
# Needs root (debootstrap, chroot, mount) and the Debian mirror configured in
# /etc/apt. Without debootstrap or without the mirror it prints SKIP and exits
# 0 when CI=true, 77 otherwise. Downloaded packages are kept in
# ZEMBRAD_DEBOOTSTRAP_CACHE (default ~/.cache/zembrad/debootstrap).
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-$repo/build/deb}")
suite=bookworm
cache=${ZEMBRAD_DEBOOTSTRAP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrad/debootstrap}

skip() {
  echo "SKIP: $*"
  [ "${CI:-}" = "true" ] && exit 0
  exit 77
}

t0=$SECONDS
phase_start=$SECONDS
phase() { # name of the phase that just ended
  echo "--- $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot, mount)"
command -v debootstrap >/dev/null 2>&1 || skip "debootstrap is not installed (scripts/install-deps.sh)"

# The machine's Debian mirror: the first source that serves $suite.
mirror_from_apt() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit }
      }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$suite" '
      BEGIN { RS = ""; FS = "\n" }
      {
        uri = ""; found = 0; deb = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
          if ($i ~ /^URIs:/) { split($i, u, /[ \t]+/); uri = u[2] }
          if ($i ~ /^Suites:/) { n = split($i, s, /[ \t]+/); for (j = 2; j <= n; j++) if (s[j] == suite) found = 1 }
        }
        if (deb && found && uri != "") { print uri; exit }
      }' "$file"
  done
}
mirror=$(mirror_from_apt | head -n1)
mirror=${mirror:-http://deb.debian.org/debian}
mirror=${mirror%/}
echo "mirror: $mirror"
curl -fsS --max-time 20 -o /dev/null "$mirror/dists/$suite/Release" ||
  skip "the Debian mirror $mirror cannot be reached"

# 1. The package.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target zembrad-serial-midi mirvane-send zembrad-man-pages
rm -f "$build"/zembrad_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zembrad_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends
phase "build and package"

# 2. A pristine root. Everything mounted below it is unmounted on the way out.
root=$(mktemp -d -p "${TMPDIR:-/var/tmp}" zembrad-deb-root.XXXXXX)
chmod 755 "$root"  # apt drops to _apt inside, which must reach /
cleanup() {
  local mount_point
  # Deepest first.
  awk -v root="$root" 'index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r mount_point; do umount -l "$mount_point" || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

mkdir -p "$cache"
if ! debootstrap --variant=minbase --cache-dir="$cache" "$suite" "$root" "$mirror" \
    >"$root.debootstrap.log" 2>&1; then
  tail -n 20 "$root.debootstrap.log" >&2
  rm -f "$root.debootstrap.log"
  if ! curl -fsS --max-time 20 -o /dev/null "$mirror/dists/$suite/Release"; then
    skip "the Debian mirror went away during debootstrap"
  fi
  echo "FAIL: debootstrap" >&2
  exit 1
fi
rm -f "$root.debootstrap.log"
phase "debootstrap $suite (minbase)"

mount -t proc proc "$root/proc"
mkdir -p "$root/dev/shm"
mount -t tmpfs -o mode=1777,size=256m shm "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"; }

# 3. Install the package the way a user does; apt resolves its Depends.
in_root apt-get update -qq
in_root sh -c "cd /tmp && apt-get install -y -q ./$(basename "$deb")" >"$root/tmp/apt.log" 2>&1 ||
  { tail -n 30 "$root/tmp/apt.log" >&2; echo "FAIL: apt-get install ./$(basename "$deb")" >&2; exit 1; }
phase "apt-get install ./$(basename "$deb")"
in_root apt-get install -y -q --no-install-recommends jackd2 udev >"$root/tmp/apt-jack.log" 2>&1 ||
  { tail -n 30 "$root/tmp/apt-jack.log" >&2; echo "FAIL: apt-get install jackd2 udev" >&2; exit 1; }
phase "apt-get install jackd2 udev"
# A PipeWire desktop's audio packages, for the daemon on PipeWire below.
in_root apt-get install -y -q --no-install-recommends pipewire wireplumber pipewire-jack dbus \
  >"$root/tmp/apt-pipewire.log" 2>&1 ||
  { tail -n 30 "$root/tmp/apt-pipewire.log" >&2; echo "FAIL: apt-get install pipewire" >&2; exit 1; }
phase "apt-get install pipewire wireplumber pipewire-jack dbus"
# udevadm test parses every rules file, ours included, against a real tty.
mount -t sysfs -o ro sysfs "$root/sys" || echo "note: no sysfs, the udev rule is not parsed"

# 4. The installed programs, inside the root.
cat >"$root/tmp/inside.sh" <<'INSIDE'
set -u
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for f in /usr/bin/zembrad-serial-midi /usr/bin/mirvane-send \
         /usr/lib/systemd/user/zembrad-serial-midi.service \
         /usr/lib/udev/rules.d/70-zembrad-usbmodem.rules \
         /usr/share/man/man1/zembrad-serial-midi.1.gz /usr/share/man/man1/mirvane-send.1.gz; do
  [ -e "$f" ] || fail "$f is not installed"
done
dev=$(dpkg-query -W -f '${Package}\n' | grep -- '-dev$')
[ -z "$dev" ] || fail "development packages were pulled in: $dev"

# The udev rule parses without complaints (a tty that is not ttyACM only
# walks it to its end).
if [ -d /sys/class/tty/tty ]; then
  udevadm test --action=add /class/tty/tty >/tmp/udev.log 2>&1
  grep -F 70-zembrad-usbmodem.rules /tmp/udev.log | sed 's/^/  udev | /'
  grep -F 70-zembrad-usbmodem.rules /tmp/udev.log | grep -iE 'invalid|error|fail|unknown|ignoring' &&
    fail "udev complains about the rule"
  grep -q 'rules.d/70-zembrad-usbmodem.rules' /tmp/udev.log || fail "udev did not read the rule"
fi

# Daemon self-test on a JACK dummy server (the root has no ALSA sequencer).
jackd --no-realtime -n zembrad-deb --port-max 32 -d dummy -r 48000 -p 256 >/tmp/jackd.log 2>&1 &
jack=$!
ready=0
for _ in $(seq 100); do
  if jack_lsp -s zembrad-deb >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
if [ "$ready" -eq 1 ]; then
  started=$(date +%s%N)
  JACK_DEFAULT_SERVER=zembrad-deb ZEMBRAD_SELFTEST=1 ZEMBRAD_PORT=/nonexistent \
    timeout 30 zembrad-serial-midi 2>/tmp/daemon.log
  code=$?
  took=$(( ($(date +%s%N) - started) / 1000000 ))
  echo "self-test: exit $code after $took ms; stderr:"
  sed 's/^/  | /' /tmp/daemon.log
  [ "$code" -eq 0 ] || fail "self-test exited $code"
  grep -q '^\[zembrad-serial\] 虚拟端口 "ZembraD" 已建立。$' /tmp/daemon.log ||
    fail "no virtual-source message"
else
  fail "jackd did not come up"; cat /tmp/jackd.log >&2
fi
kill -TERM "$jack" 2>/dev/null
wait "$jack"

# Daemon self-test on PipeWire without a JACK server: started with no
# setting at all, as the systemd unit starts it, it finds PipeWire and goes
# to it through PipeWire's JACK library.
runtime=$(mktemp -d /tmp/runtime.XXXXXX)
export XDG_RUNTIME_DIR=$runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" 2>/dev/null &
bus=$!
for _ in $(seq 100); do [ -S "$runtime/bus" ] && break; sleep 0.1; done
pipewire >/tmp/pipewire.log 2>&1 &
pipewire=$!
for _ in $(seq 100); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.1; done
wireplumber >/tmp/wireplumber.log 2>&1 &
wireplumber=$!
ZEMBRAD_SELFTEST=1 ZEMBRAD_PORT=/nonexistent timeout 30 zembrad-serial-midi 2>/tmp/daemon-pipewire.log
code=$?
echo "self-test on PipeWire: exit $code; stderr:"
sed 's/^/  | /' /tmp/daemon-pipewire.log
[ "$code" -eq 0 ] || fail "self-test on PipeWire exited $code"
grep -q '^\[zembrad-serial\] MIDI: JACK server default (PipeWire [0-9.]*)$' /tmp/daemon-pipewire.log ||
  fail "the start-up line does not name PipeWire"
kill -TERM "$wireplumber" "$pipewire" 2>/dev/null
wait "$wireplumber" "$pipewire"
kill -TERM "$bus" 2>/dev/null
wait "$bus"
unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS

# The sender without X display and without any bus.
out=$(env -i HOME=/root PATH=/usr/bin:/bin mirvane-send --check --result /tmp/check.result)
code=$?
echo "mirvane-send --check: '$out', exit $code, result file '$(cat /tmp/check.result 2>/dev/null)'"
[ "$out" = "NOT_TRUSTED" ] && [ "$code" -eq 2 ] || fail "expected NOT_TRUSTED and exit 2"
[ "$(cat /tmp/check.result 2>/dev/null)" = "NOT_TRUSTED" ] || fail "result file"

exit "$failures"
INSIDE
status=0
in_root bash /tmp/inside.sh || status=$?
phase "installed programs"
echo "total: $((SECONDS - t0)) s"
if [ "$status" -ne 0 ]; then
  echo "FAIL: $status check(s) inside the root" >&2
  exit 1
fi
echo "debootstrap package test OK"

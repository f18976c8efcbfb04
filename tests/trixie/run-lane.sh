#!/usr/bin/env bash
# The Debian 13 (trixie) test lane: a trixie root made by debootstrap from
# this machine's own package source, in which the project's install script
# installs what it needs, the project builds once (plain), and the tests that
# differ between the releases run: the desktops (GNOME Shell, KWin, mutter,
# X11), PipeWire (1.4, whose MIDI is UMP inside) and the virtual machine on
# trixie's own kernel.
#
#   run-lane.sh prepare   makes or refreshes the root and installs the
#                         packages and the kernel (network; no build)
#   run-lane.sh [run]     prepare, then builds and tests inside the root
#   run-lane.sh shell [COMMAND...]
#                         runs COMMAND (else an interactive shell) inside the
#                         prepared root as the tests see it (no network)
#
# Needs root (debootstrap, chroot, mount, namespaces). The root is kept in
# $ZEMBRAD_TRIXIE_CACHE (default ~/.cache/zembrad-trixie) with its build tree,
# and reused: its packages are upgraded when it is older than
# $ZEMBRAD_TRIXIE_MAX_AGE_DAYS (default 7); a root whose making did not finish
# is made again. One lane at a time uses the root (a lock in the cache).
#
# The root gets its own /proc, /sys, /dev (with its own pseudo-terminals and
# /dev/shm), /run and, for the tests, its own network (loopback only) and
# process namespace, all in a mount namespace of its own: nothing stays
# mounted or running after the lane, whichever way it ends.
set -euo pipefail
# Read whole before it runs: an edit of this file during a lane breaks nothing.
{
repo=$(cd "$(dirname "$0")/../.." && pwd)
cmd=${1:-run}
suite=trixie
cache=${ZEMBRAD_TRIXIE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrad-trixie}
max_age_days=${ZEMBRAD_TRIXIE_MAX_AGE_DAYS:-7}
root="$cache/root"
made="$cache/root.made"  # written when the root is complete

case $cmd in prepare|run|shell) ;; *) echo "usage: $0 [prepare|run|shell [COMMAND...]]" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "run-lane.sh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }

t0=$SECONDS
phase_start=$SECONDS
phase() { # name of the phase that just ended
  echo "--- trixie lane: $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

mkdir -p "$cache"
exec 9>"$cache/lock"
[ "$cmd" = shell ] || flock 9

# The host's package source, with the suite renamed: the first deb source
# that serves bookworm (or the running release).
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror_from_apt() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v suite="$host_suite" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit }
      }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$host_suite" '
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

# Whatever is still mounted below the root (a namespace that did not keep
# its mounts to itself), deepest first.
unmount_below_root() {
  awk -v root="$root" 'index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r mount_point; do umount -l "$mount_point" || true; done
}
trap unmount_below_root EXIT

# Runs COMMAND inside the root, in namespaces of its own, with the source
# tree at /src/zembrad (read-only). With --offline, the network is its own
# too (loopback only: the tests' fixed ports and D-Bus's abstract sockets
# stay private to the lane).
in_root() {
  local net=()
  if [ "$1" = --offline ]; then net=(--net); shift; fi
  unshare --mount --propagation private --pid --fork --kill-child "${net[@]}" \
    /bin/bash -s -- "$root" "$repo" "${#net[@]}" "$@" <<'NAMESPACE'
set -euo pipefail
root=$1 repo=$2 offline=$3; shift 3
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mnt() { # mount ARGS... TARGET
  mount "$@"
  mounted+=("${!#}")
}
mnt -t proc proc "$root/proc"
mnt -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mnt -t tmpfs -o mode=755,nosuid,size=16m dev "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mnt --bind "/dev/$node" "$root/dev/$node"
done
mkdir -p "$root/dev/pts" "$root/dev/shm"
mnt -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mnt -t tmpfs -o mode=1777,nosuid,nodev,size=2g shm "$root/dev/shm"
mnt -t tmpfs -o mode=755,nosuid,nodev,size=256m run "$root/run"
# As on a machine that runs systemd (GNOME Shell offers its lock screen
# only there).
mkdir -p "$root/run/systemd/seats"
mkdir -p "$root/src/zembrad"
mnt --bind "$repo" "$root/src/zembrad"
mount -o remount,bind,ro "$root/src/zembrad"
if [ "$offline" != 0 ]; then
  ip link set lo up
else
  cp /etc/resolv.conf "$root/etc/resolv.conf"
fi
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root TERM=dumb LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive CI="${CI:-}" \
  "$@" || status=$?
exit "$status"
NAMESPACE
}

if [ "$cmd" = shell ]; then
  [ -f "$made" ] || { echo "run-lane.sh: no root yet (run-lane.sh prepare)" >&2; exit 1; }
  shift
  [ $# -gt 0 ] || set -- /bin/bash -i
  in_root --offline "$@"
  exit
fi

# 1. The root: made when missing or unfinished, upgraded when old.
if [ ! -f "$made" ]; then
  # A making cut short can leave debootstrap's mounts in the root.
  unmount_below_root
  rm -rf --one-file-system "$root"
  mirror=$(mirror_from_apt | head -n1)
  mirror=${mirror:-http://deb.debian.org/debian}
  mirror=${mirror%/}
  echo "trixie lane: making the root from $mirror"
  mkdir -p "$cache/debs"
  if ! debootstrap --variant=minbase --cache-dir="$cache/debs" "$suite" "$root" "$mirror" \
      >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log" >&2
    echo "trixie lane: debootstrap failed (log: $cache/debootstrap.log)" >&2
    exit 1
  fi
  chmod 755 "$root"  # apt drops to _apt inside, which must reach /
  # A throw-away root: dpkg need not sync every file, and documentation is
  # left out (a third fewer files to write).
  cat >"$root/etc/dpkg/dpkg.cfg.d/zembrad-lane" <<'DPKG'
force-unsafe-io
path-exclude=/usr/share/doc/*
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
DPKG
  # The tools the lane itself uses inside (the install script brings the rest).
  in_root apt-get install -y -qq --no-install-recommends ca-certificates iproute2 </dev/null >/dev/null
  date +%s >"$made"
  phase "debootstrap $suite"
elif [ $(( ($(date +%s) - $(cat "$made")) / 86400 )) -ge "$max_age_days" ]; then
  echo "trixie lane: the root is older than $max_age_days days: upgrading its packages"
  in_root sh -c 'apt-get update -qq && apt-get dist-upgrade -y -qq' </dev/null >/dev/null
  date +%s >"$made"
  phase "upgrade"
fi

# 2. A root whose package installation was cut short is set straight first.
in_root dpkg --configure -a </dev/null
# The project's own install script, unchanged, as a user runs it; then
# the kernel for the virtual machine (the root's own apt names trixie's).
in_root /src/zembrad/scripts/install-deps.sh tests </dev/null
phase "install-deps.sh tests"
# The TipTap composer page's npm packages into the root's npm cache, for the
# tests' npm ci without the network. Fetched by this machine's npm, which
# trusts what this machine trusts (the root has only Debian's certificates).
npm_config_cache="$root/root/.npm" \
  "$repo/tests/desktop/tiptap-chat/build-page.sh" --fetch "$cache/tiptap-fetch" </dev/null
phase "npm packages"
kernel=$(in_root /src/zembrad/tests/vm/prepare-kernel.sh </dev/null)
echo "trixie lane: kernel $(cat "$root$kernel/release")"
phase "kernel"
# And Debian 13's udev for the USB device tests (fetched the same way).
echo "trixie lane: udev $(in_root /src/zembrad/tests/vm/prepare-udev.sh </dev/null)"
phase "udev"
if [ "$cmd" = prepare ]; then
  echo "--- trixie lane: prepared in $((SECONDS - t0)) s"
  exit 0
fi

# 3. One plain build (tests on, benchmarks off), kept in the root for the
# next run, of the programs the tests below run (and what they depend on);
# then those tests: the ones that differ between the releases.
jobs=$(nproc)
labels=${ZEMBRAD_TRIXIE_LABELS:-'desktop|vm|pipewire'}
# Left out here for now: on mutter 48 alone (no GNOME Shell) the GNOME
# portal's keyboard never comes up on this test desktop (its dialog never
# shows); GNOME users run GNOME Shell, whose tests run.
exclude=${ZEMBRAD_TRIXIE_EXCLUDE-'^sender_wayland_e2e_test$'}
status=0
in_root --offline /bin/bash -c '
  set -euo pipefail
  build=/var/cache/zembrad-lane/build
  find /tmp -mindepth 1 -delete 2>/dev/null || true
  cmake -S /src/zembrad -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEMBRAD_BUILD_BENCHMARKS=OFF >/dev/null
  # Only the programs the chosen tests run are built.
  ctest --test-dir "$build" --show-only=json-v1 -L "$2" -LE unreliable -E "$3" >/tmp/lane-tests.json
  ninja -C "$build" -t targets all | sed -n "s/^\([^:/]*\): .*/\1/p" >/tmp/lane-targets
  mapfile -t targets < <(/usr/bin/python3 /src/zembrad/tests/trixie/lane_targets.py \
    /tmp/lane-tests.json /tmp/lane-targets "$build")
  [ ${#targets[@]} -gt 0 ] || { echo "no tests labelled $2" >&2; exit 1; }
  cmake --build "$build" -j "$1" --target "${targets[@]}"
  echo "--- trixie lane: built ${targets[*]}"
  ctest --test-dir "$build" --output-on-failure --timeout 600 -L "$2" -LE unreliable -E "$3"
' lane "$jobs" "$labels" "${exclude:-^$}" </dev/null || status=$?
phase "build and tests"
echo "--- trixie lane: total $((SECONDS - t0)) s"
exit "$status"
}

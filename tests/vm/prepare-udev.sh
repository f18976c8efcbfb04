#!/usr/bin/env bash
# Fetches Debian's udev package for the virtual machine's USB device tests:
# its udevd and udevadm run in the guest with the rules the test puts into
# /run/udev/rules.d (60-serial.rules from the package and the project's
# rule), naming the device as users get it. The package is unpacked, never
# installed; the version is the one apt would install here. Needs the
# network the first time; later runs reuse the cache.
# Usage: prepare-udev.sh [CACHE_DIR]   (prints the prepared directory:
#   tree/ the unpacked package, systemd-udevd the daemon's name for udevadm)
set -euo pipefail

cache=${1:-${ZEMBRAD_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrad-vm}}
mkdir -p "$cache"

version=$(apt-cache policy udev 2>/dev/null | awk '/Candidate:/ {print $2; exit}')
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
  apt-get update -qq </dev/null >&2 || true
  version=$(apt-cache policy udev | awk '/Candidate:/ {print $2; exit}')
fi
[ -n "$version" ] && [ "$version" != "(none)" ] || { echo "no udev package to fetch" >&2; exit 1; }

target="$cache/udev_$version"
if [ -x "$target/tree/bin/udevadm" ] && [ -L "$target/systemd-udevd" ]; then
  echo "$target"
  exit 0
fi

work=$(mktemp -d "$cache/.prepare-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download "udev=$version" </dev/null >&2)
mkdir -p "$work/out"
dpkg-deb -x "$work"/udev_*.deb "$work/out/tree"
# Debian 13's package keeps its files under /usr (merged /usr): the links
# such a system has give them the paths of Debian 12's.
for top in bin lib; do
  [ -e "$work/out/tree/$top" ] || ln -s "usr/$top" "$work/out/tree/$top"
done
[ -x "$work/out/tree/bin/udevadm" ] && [ -f "$work/out/tree/lib/udev/rules.d/60-serial.rules" ] ||
  { echo "unexpected udev package layout" >&2; exit 1; }
# udevadm is udevd when called by that name; the package's own link is absolute.
ln -s tree/bin/udevadm "$work/out/systemd-udevd"

rm -rf "$target"
mv "$work/out" "$target"
echo "$target"

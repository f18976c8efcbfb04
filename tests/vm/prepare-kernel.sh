#!/usr/bin/env bash
# Fetches Debian's own kernel (the package linux-image-amd64 points at) for
# the sequencer tests' virtual machine, and lays out what a boot needs:
#   vmlinux      the uncompressed kernel (boots in a fraction of a second
#                under emulation, where the compressed one takes seconds)
#   modules/     the package's module tree with its dependency files
#   release      the kernel's release string
# The package is fetched and unpacked, never installed. Needs the network the
# first time; a later run with the same kernel version reuses the cache.
# Usage: prepare-kernel.sh [CACHE_DIR]   (prints the prepared directory)
set -euo pipefail

cache=${1:-${ZEMBRAD_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zembrad-vm}}
mkdir -p "$cache"

package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$package" ]; then
  # An apt without package lists yet: read them once.
  apt-get update -qq </dev/null >&2 || true
  package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
fi
[ -n "$package" ] || { echo "no kernel package behind linux-image-amd64" >&2; exit 1; }

target="$cache/$package"
if [ -s "$target/vmlinux" ] && [ -s "$target/release" ] && [ -d "$target/modules" ]; then
  echo "$target"
  exit 0
fi

work=$(mktemp -d "$cache/.prepare-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download "$package" </dev/null >&2)
dpkg-deb -x "$work"/"$package"_*.deb "$work/tree"

release=$(ls "$work/tree/lib/modules")
[ -n "$release" ] && [ -f "$work/tree/boot/vmlinuz-$release" ] || { echo "unexpected package layout" >&2; exit 1; }

# The bzImage carries the kernel as an xz stream: find it and unpack it.
vmlinuz="$work/tree/boot/vmlinuz-$release"
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n1 | cut -d: -f1)
[ -n "$offset" ] || { echo "no xz payload in $vmlinuz" >&2; exit 1; }
tail -c +"$((offset + 1))" "$vmlinuz" | xz -dc >"$work/vmlinux" 2>/dev/null || true
[ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
  { echo "the unpacked kernel is not an ELF image" >&2; exit 1; }

mkdir -p "$work/out/modules/lib"
mv "$work/tree/lib/modules" "$work/out/modules/lib/"
depmod -b "$work/out/modules" "$release"
mv "$work/vmlinux" "$work/out/vmlinux"
echo "$release" >"$work/out/release"

rm -rf "$target"
mv "$work/out" "$target"
echo "$target"

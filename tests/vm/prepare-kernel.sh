#!/usr/bin/env bash
# Fetches Debian's own kernel (the package linux-image-amd64 points at in the
# release apt knows, e.g. 6.1 on Debian 12, 6.12 on Debian 13; or the package
# $ZEMBRAD_VM_KERNEL_PACKAGE names) for the sequencer tests' virtual machine, and lays out what a boot needs:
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

# A meta package (linux-image-amd64) names the versioned one it depends on.
wanted=${ZEMBRAD_VM_KERNEL_PACKAGE:-linux-image-amd64}
kernel_package() {
  if [[ $wanted =~ ^linux-image-[0-9] ]]; then
    apt-cache show "$wanted" >/dev/null 2>&1 && echo "$wanted"
  else
    apt-cache depends "$wanted" 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
  fi
}
package=$(kernel_package)
if [ -z "$package" ]; then
  # An apt without package lists yet: read them once.
  apt-get update -qq </dev/null >&2 || true
  package=$(kernel_package)
fi
[ -n "$package" ] || { echo "no kernel package behind $wanted" >&2; exit 1; }

target="$cache/$package"
if [ -s "$target/vmlinux" ] && [ -s "$target/release" ] && [ -d "$target/modules" ]; then
  echo "$target"
  exit 0
fi

work=$(mktemp -d "$cache/.prepare-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download "$package" </dev/null >&2)
dpkg-deb -x "$work"/"$package"_*.deb "$work/tree"

# Debian 13's packages keep modules under /usr/lib (merged /usr).
modules_dir="$work/tree/lib/modules"
[ -d "$modules_dir" ] || modules_dir="$work/tree/usr/lib/modules"
release=$(ls "$modules_dir")
[ -n "$release" ] && [ -f "$work/tree/boot/vmlinuz-$release" ] || { echo "unexpected package layout" >&2; exit 1; }

# The bzImage carries the kernel as a compressed stream (xz on Debian 12,
# zstd on Debian 13): find the first that unpacks to an ELF image.
vmlinuz="$work/tree/boot/vmlinuz-$release"
unpacked=0
for format in 'xz:\xfd7zXZ\x00:xz -dc' 'zstd:\x28\xb5\x2f\xfd:zstd -qdc' 'gzip:\x1f\x8b\x08:gzip -dc'; do
  IFS=: read -r _ magic unpack <<<"$format"
  for offset in $(LC_ALL=C grep -obUaP "$magic" "$vmlinuz" | head -n 4 | cut -d: -f1); do
    tail -c +"$((offset + 1))" "$vmlinuz" | $unpack >"$work/vmlinux" 2>/dev/null || true
    if [ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
      unpacked=1
      break 2
    fi
  done
done
[ "$unpacked" = 1 ] || { echo "no kernel image found inside $vmlinuz" >&2; exit 1; }

mkdir -p "$work/out/modules/lib"
mv "$modules_dir" "$work/out/modules/lib/"
depmod -b "$work/out/modules" "$release"
mv "$work/vmlinux" "$work/out/vmlinux"
echo "$release" >"$work/out/release"

rm -rf "$target"
mv "$work/out" "$target"
echo "$target"

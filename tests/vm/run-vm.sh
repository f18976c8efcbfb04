#!/usr/bin/env bash
# Runs a command inside a virtual machine on Debian's own kernel with the
# ALSA sequencer and a USB device controller without hardware loaded, in
# this machine's file tree (shared read-only), from the current directory. Its output appears here; its exit status is ours.
# The guest has no network; /tmp (but for the job's own folders), /dev/shm
# and /run are its own.
# The kernel comes from prepare-kernel.sh, udev from prepare-udev.sh (run
# them first where the network is; this script runs them too, which is quick
# once the cache is filled).
# Environment passed on: variables starting with ZEMBRAD_ or GTEST_.
# Usage: run-vm.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run-vm.sh COMMAND [ARGS...]" >&2; exit 2; }

kernel=$("$here/prepare-kernel.sh")
release=$(cat "$kernel/release")
# Debian's udev, unpacked, for the tests that name the USB device as users
# get it (the guest has no udev of its own); ZEMBRAD_VM_UDEV tells them where.
if udev=$("$here/prepare-udev.sh"); then
  export ZEMBRAD_VM_UDEV=$udev
else
  echo "run-vm.sh: no udev for the guest; its tests will fail" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zembrad-vm-XXXXXX")
trap 'rm -rf "$work"' EXIT
share="$work/share"
mkdir -p "$share" "$work/initramfs/"{modules,bin,proc,sys,dev}

# The sound modules the daemon needs (the sequencer, its dummy client and
# the high-resolution timer), the socket lookup the phone port's owner check
# asks (a desktop loads it on demand; the guest cannot), and the 9p-over-virtio
# file sharing, and the USB serial device without hardware (the dummy
# controller, the gadget framework's CDC-ACM function and the host's cdc-acm
# driver; usb-device.sh), each with what it depends on, in loading order.
modules=(snd-seq snd-seq-dummy snd-hrtimer snd-seq-midi-event snd-rawmidi tcp_diag virtio_pci 9pnet_virtio 9p
  dummy_hcd libcomposite usb_f_acm cdc-acm)
modprobe -d "$kernel/modules" -S "$release" --show-depends -a "${modules[@]}" |
  awk '$1 == "insmod" && !seen[$2]++ {print $2}' >"$work/paths"
: >"$work/initramfs/modules.order"
# Newer kernels ship their modules compressed (.ko.xz on Debian 13), which
# the guest's insmod cannot read: they go in unpacked.
while read -r path; do
  name=$(basename "$path")
  case $name in
    *.ko.xz) name=${name%.xz}; xz -dc "$path" >"$work/initramfs/modules/$name" ;;
    *.ko.zst) name=${name%.zst}; zstd -qdc "$path" >"$work/initramfs/modules/$name" ;;
    *) cp "$path" "$work/initramfs/modules/$name" ;;
  esac
  echo "$name" >>"$work/initramfs/modules.order"
done <"$work/paths"
cp /bin/busybox "$work/initramfs/bin/busybox"
cp "$here/guest-init" "$work/initramfs/init"
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/initramfs.cpio"

{
  echo "cd $(printf '%q' "$PWD") || exit 125"
  { env | grep -E '^(ZEMBRAD_|GTEST_)' || true; } | while IFS='=' read -r name value; do
    echo "export $name=$(printf '%q' "$value")"
  done
  printf '%q ' "$@"
  echo
} >"$share/job.sh"

# The folders of the host's /tmp that hold the job (its directory, its
# program), which the guest keeps visible over its own /tmp.
for path in "$PWD" "$(command -v "$1" || true)"; do
  path=$(readlink -f "$path" 2>/dev/null || true)
  case $path in /tmp/?*) top=${path#/tmp/}; echo "${top%%/*}" ;; esac
done | sort -u >"$share/expose"

qemu-system-x86_64 -machine pc,accel=tcg -cpu max -smp 1 -m 1024 \
  -display none -monitor none -serial stdio -no-reboot -nic none \
  -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$share,mount_tag=results,security_model=none" </dev/null

[ -s "$share/status" ] || { echo "the virtual machine ended without a result" >&2; exit 1; }
exit "$(cat "$share/status")"

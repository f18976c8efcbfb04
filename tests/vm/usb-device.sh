#!/bin/sh
# A USB serial device without hardware, for scripts and tests inside the
# virtual machine (run-vm.sh loads dummy_hcd, libcomposite, usb_f_acm and
# cdc-acm): a USB gadget with one CDC-ACM function on the dummy controller.
# Plugged in, the host's side of it is the kernel's cdc-acm driver,
# /dev/ttyACM<n>, the port a user's controller gets; the gadget's end,
# /dev/ttyGS<n>, plays the device: what is written there the host's side
# reads, and what the host's side writes can be read there.
#
#   usb-device.sh make NAME [SERIAL]   make the device, unplugged (USB serial
#                                      number SERIAL, default ZB0001)
#   usb-device.sh plug NAME            plug it in; waits for the host's port
#   usb-device.sh unplug NAME          pull it; waits until the host's port is gone
#   usb-device.sh host-port NAME       prints the host's port (/dev/ttyACM<n>)
#   usb-device.sh device-port NAME     prints the gadget's end (/dev/ttyGS<n>)
#   usb-device.sh remove NAME          unplug and delete it
#
# The gadget's end is made raw (no echo, no CR/LF translation) once, before
# the first plug; its tty keeps that setting across plugs, as it is made only
# once. It hangs up at every unplug: open it again after each plug.
# Vendor 0x1209, product 0x0001 (pid.codes' test ids).
set -eu

gadgets=/sys/kernel/config/usb_gadget
wait_limit=${USB_DEVICE_WAIT:-30}  # seconds; an emulated machine on a busy host is slow

die() { echo "usb-device.sh: $*" >&2; exit 1; }

[ $# -ge 2 ] || die "usage: usb-device.sh make|plug|unplug|host-port|device-port|remove NAME [SERIAL]"
command=$1
name=$2
case $name in '' | */* | . | ..) die "bad device name '$name'" ;; esac
gadget=$gadgets/$name

serial_of() { cat "$gadget/strings/0x409/serialnumber"; }

# The host's ttyACM whose USB device carries this gadget's serial number.
host_port() {
  serial=$(serial_of)
  for tty in /sys/class/tty/ttyACM*; do
    [ -e "$tty/device" ] || continue
    if [ "$(cat "$tty/device/../serial" 2>/dev/null)" = "$serial" ]; then
      echo "/dev/${tty##*/}"
      return 0
    fi
  done
  return 1
}

# Polls the condition (a command) every 50 ms up to the wait limit.
wait_until() {
  tries=$((wait_limit * 20))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

host_port_ready() { port=$(host_port) && [ -c "$port" ]; }
host_port_gone() { ! host_port >/dev/null; }

controller() {
  for udc in /sys/class/udc/*; do
    [ -e "$udc" ] && { echo "${udc##*/}"; return 0; }
  done
  die "no USB device controller (is dummy_hcd loaded?)"
}

device_port() { echo "/dev/ttyGS$(cat "$gadget/functions/acm.usb0/port_num")"; }

case $command in
  make)
    serial=${3:-ZB0001}
    [ -d "$gadgets" ] || die "no $gadgets (configfs and libcomposite needed)"
    [ ! -e "$gadget" ] || die "$name exists"
    mkdir "$gadget"
    echo 0x1209 >"$gadget/idVendor"
    echo 0x0001 >"$gadget/idProduct"
    mkdir "$gadget/strings/0x409"
    echo "$serial" >"$gadget/strings/0x409/serialnumber"
    echo "zembrad tests" >"$gadget/strings/0x409/manufacturer"
    echo "virtual controller" >"$gadget/strings/0x409/product"
    mkdir "$gadget/configs/c.1"
    mkdir "$gadget/functions/acm.usb0"
    ln -s "$gadget/functions/acm.usb0" "$gadget/configs/c.1/"
    end=$(device_port)
    wait_until test -c "$end" || die "$end did not appear"
    # Nothing flows before the first plug: raw from the very first byte.
    stty -F "$end" raw -echo -echonl clocal -hupcl
    ;;
  plug)
    [ -d "$gadget" ] || die "no device $name"
    controller >"$gadget/UDC"
    wait_until host_port_ready || die "the host's port of $name did not appear"
    ;;
  unplug)
    [ -d "$gadget" ] || die "no device $name"
    echo "" >"$gadget/UDC"
    wait_until host_port_gone || die "the host's port of $name did not go away"
    ;;
  host-port)
    [ -d "$gadget" ] || die "no device $name"
    host_port || die "$name is not plugged in"
    ;;
  device-port)
    [ -d "$gadget" ] || die "no device $name"
    device_port
    ;;
  remove)
    [ -d "$gadget" ] || exit 0
    [ -z "$(cat "$gadget/UDC")" ] || "$0" unplug "$name"
    rm -f "$gadget/configs/c.1/acm.usb0"
    rmdir "$gadget/configs/c.1" "$gadget/functions/acm.usb0" "$gadget/strings/0x409" "$gadget"
    ;;
  *) die "unknown command '$command'" ;;
esac

// The USB serial device of usb-device.sh, driven by a test inside the
// virtual machine: the script makes, plugs and pulls the gadget; this side
// plays the device on the gadget's end (sends lines, reads what the host
// wrote). The gadget is removed when the object goes.
#pragma once

#include <chrono>
#include <string>

class UsbDevice {
 public:
  // Makes the gadget, unplugged. A USB device controller (dummy_hcd) and
  // configfs must be there; made() says whether it worked.
  explicit UsbDevice(std::string name, std::string serial = "ZB0001");
  ~UsbDevice();
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  bool made() const { return made_; }
  // Opens the gadget's end (when it is not open), then plugs the device in
  // and waits for the host's port.
  bool plug();
  // Opens the gadget's end while unplugged: what is sent then waits in the
  // device and flows once the host's side opens its port, as with a device
  // that talks as soon as it has power.
  bool openEnd();
  // Pulls it, waits until the host's port is gone and closes the gadget's end.
  bool unplug();
  // The host's port (/dev/ttyACM<n>) while plugged in, else "".
  std::string hostPort() const;

  // Writes all the bytes on the gadget's end (waits while the host's side
  // does not take them, up to the timeout); false when not all went.
  bool send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads what arrives within the timeout, or until `until` is among the
  // bytes read since the last take(); returns whether it was found (always
  // false without `until`).
  bool receive(std::chrono::milliseconds timeout, const std::string& until = "");
  // The bytes read so far, which are then forgotten.
  std::string take();

  // Runs usb-device.sh with the arguments (words without quoting needs);
  // true when it succeeded, with its standard output (trimmed) in `output`.
  static bool script(const std::string& arguments, std::string* output = nullptr);

 private:
  std::string name_;
  bool made_ = false;
  std::string endPath_;  // the gadget's end, /dev/ttyGS<n>
  int end_ = -1;         // open from openEnd() or plug() until the unplug
  std::string heard_;
};

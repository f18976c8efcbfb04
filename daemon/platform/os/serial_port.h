// An open device node. The file is closed when the last holder lets the
// handle go, so a write in progress keeps its handle alive.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class PortHandle {
 public:
  enum class Mode { ReadWrite, WriteOnly };

  // Opens the path; none when the open fails. A terminal is put into raw
  // mode (no echo back to the device, no CR/LF translation).
  static std::shared_ptr<PortHandle> open(const std::string& path, Mode mode);

  explicit PortHandle(int fd) : fd_(fd) {}
  ~PortHandle();
  PortHandle(const PortHandle&) = delete;
  PortHandle& operator=(const PortHandle&) = delete;

  // Blocks until at least one byte is available and returns all that are.
  // Returns no bytes at end of data; a read error (EIO when a USB device or
  // a pseudo-terminal's other side goes away) counts as end of data.
  std::string read();

  // Writes all the bytes; false on an error.
  bool write(std::string_view bytes);

 private:
  int fd_;
};

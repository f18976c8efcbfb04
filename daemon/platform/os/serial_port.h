// An open device node. The file is closed when the last holder lets the
// handle go, so a write in progress keeps its handle alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class PortHandle {
 public:
  enum class Mode { ReadWrite, WriteOnly };

  // Opens the path; none when the open fails, and then outOfDescriptors
  // (when given) tells whether the process had no descriptor left. A
  // terminal is put into raw mode (no echo back to the device, no CR/LF
  // translation).
  static std::shared_ptr<PortHandle> open(const std::string& path, Mode mode, bool* outOfDescriptors = nullptr);

  explicit PortHandle(int fd) : fd_(fd) {}
  ~PortHandle();
  PortHandle(const PortHandle&) = delete;
  PortHandle& operator=(const PortHandle&) = delete;

  // Blocks until at least one byte is available and returns all that are.
  // Returns no bytes at end of data; a read error (EIO when a USB device or
  // a pseudo-terminal's other side goes away) counts as end of data.
  std::string read();

  struct WriteOutcome {
    size_t written = 0;   // bytes the device took, from the start
    bool failed = false;  // a write error (the device went away)
  };
  // Writes as many of the bytes as the device takes before the deadline,
  // without ever blocking past it: a device that stops reading holds up
  // only this call, and only until the deadline.
  WriteOutcome writeUntil(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

 private:
  int fd_;
};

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

  // Why an open gave no handle.
  struct OpenFailure {
    bool outOfDescriptors = false;  // the process had no descriptor left
    bool missing = false;           // nothing at the path
    bool notADevice = false;        // opened, but not a character device
    std::string reason;             // the system's words ("Permission denied"), or what the path is
    // For "Permission denied": the group that owns the node, whose members
    // may open it ("dialout"); "" when unknown.
    std::string accessGroup;
    // Another process reads the port: it holds the port's lock, or opened
    // it for itself alone (TIOCEXCL). The holder of the lock when the
    // system names one (0 and "" when not), by its program name.
    bool taken = false;
    int holderPid = 0;
    std::string holderName;
  };

  // Opens the path; none when the open fails or the path is not a
  // character device (a terminal, a pseudo-terminal), and then `failure`
  // (when given) says why. Anything else (a regular file, a FIFO, a
  // directory) is closed again untouched. A read-write open takes the
  // device's advisory lock (flock, as serial tools do), so a port that
  // another process has locked is left alone, its settings untouched; then a
  // terminal is put into raw mode (no echo back to the device, no CR/LF
  // translation).
  static std::shared_ptr<PortHandle> open(const std::string& path, Mode mode, OpenFailure* failure = nullptr);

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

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
    // A device of another user (a stranger's pseudo-terminal): neither root's
    // nor this process's user's. Refused untouched, like a non-device.
    bool foreignOwner = false;
    unsigned ownerUid = 0;
    std::string ownerName;  // "" when the user has no name
    std::string reason;     // the system's words ("Permission denied"), or what the path is
    // For "Permission denied": the group that owns the node ("dialout",
    // "tty", someone's own group); "" when unknown.
    std::string accessGroup;
    // Another process has the port: it holds the port's lock, or the port
    // is open for one process alone (TIOCEXCL, ours left behind by a killed
    // daemon included) and the system refused the open. The holder when it
    // can be found (0 and "" when not), by its program name: the lock's
    // holder, else a process with the device open that this user may look
    // at, else one whose controlling terminal it is (any user's; not for a
    // pseudo-terminal, whose number another devpts instance reuses).
    bool taken = false;
    bool lockHeld = false;  // taken by the lock, not by an exclusive open
    int holderPid = 0;
    std::string holderName;
  };

  // Opens the path; none when the open fails or the path is not a
  // character device (a terminal, a pseudo-terminal) of root or of this
  // process's user, and then `failure` (when given) says why. Anything else
  // (a regular file, a FIFO, a directory, another user's terminal, a link
  // to one) is closed again untouched. A read-write open takes the
  // device's advisory lock (flock, as serial tools do), so a port that
  // another process has locked is left alone, its settings untouched; then a
  // terminal is put into raw mode (no echo back to the device, no CR/LF
  // translation).
  static std::shared_ptr<PortHandle> open(const std::string& path, Mode mode,
                                          OpenFailure* failure = nullptr);

  // From now on nobody else opens the device (TIOCEXCL): no other reader
  // takes its lines, and no other process can make it its terminal and push
  // input into it (TIOCSTI). Processes with privilege, and descriptors opened
  // before, are not kept out. Lifted again (TIOCNXCL) when this handle goes
  // or at an orderly stop; a process that is killed leaves it set for as
  // long as another process keeps the device open. Open our own second
  // handle first: this one shuts it out too. Not a terminal: nothing to do.
  void keepOthersOut();

  // The orderly stop: every device kept exclusive by this process is opened
  // to others again, so a later daemon finds it free. Safe from any thread.
  static void letOthersInBeforeExit();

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
  bool exclusive_ = false;
};

// Shared helpers for the daemon's tests: a pseudo-terminal as the device, a
// captured log, the process-wide state's queues.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Creates the daemon's queues once per test process and resets the state
// that start-up would set.
void resetDaemonState();

// Polls the condition until it holds or the time is up.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// The device: the controlling side of a pseudo-terminal. The daemon opens
// path(); the test reads what the daemon wrote and writes what the device
// sends.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }
  void send(const std::string& bytes);
  // Everything that arrives within the timeout, or until `until` is found.
  std::string receive(std::chrono::milliseconds timeout, const std::string& until = "");
  // Unplugs the device: the daemon's side reads end of data.
  void close();

 private:
  int master_ = -1;
  int keepSlave_ = -1;  // keeps the line open while no daemon handle is open
  std::string path_;
};

// Captures the daemon's log lines (each text written, split at LF).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines();
  size_t count(const std::string& line);
  bool waitForLine(const std::string& line,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  void clear();

 private:
  // Shared with the sink, so a message still being logged by another thread
  // after the capture ends has somewhere to go.
  struct Captured {
    std::mutex linesLock;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Captured> captured_ = std::make_shared<Captured>();
};

// A client in a child process that runs as another user (the tests run as
// root; isRoot() tells whether they can). It connects to 127.0.0.1:port, or
// to the local socket at a path, and sends the bytes; then it closes at
// once (resetAtOnce: with SO_LINGER {1, 0}, so a TCP peer gets a reset and
// the client's socket is gone at once), or it waits up to 10 s for the
// daemon to close the connection.
class ClientAsUser {
 public:
  enum class Then { closeAtOnce, resetAtOnce, waitForClose };
  ClientAsUser(uint32_t uid, int port, const std::string& bytes, Then then);
  ClientAsUser(uint32_t uid, const std::string& socketPath, const std::string& bytes, Then then);
  ~ClientAsUser();
  ClientAsUser(const ClientAsUser&) = delete;
  ClientAsUser& operator=(const ClientAsUser&) = delete;

  // Waits for the child: true when it connected and sent, and (waiting) the
  // daemon closed the connection in time.
  bool succeeded();
  // Waits for the child: true when it connected, whatever came after (on a
  // local socket the daemon's refusal can beat the send).
  bool reached();

  static bool isRoot();
  static uint32_t nobody();

 private:
  int pid_ = -1;
  int status_ = -1;
};

}  // namespace testing_support

// Plain blocking sockets on 127.0.0.1 for the side-channel tests: a client
// (the phone controller, a filler connection) and a listener that plays the
// DSP engine.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loopback {

// A port that was free a moment ago (bound to port 0 and read back).
int freePort();

// A listening socket on 127.0.0.1 at a free port, which goes to `port`;
// throws when there is none.
int listenOnFreePort(int& port);

class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the daemon has closed the connection.
  bool send(std::string_view bytes);
  void shutdownWrite();
  // True when the daemon ends the connection within the timeout (end of
  // stream or reset); anything it sends is read and ignored.
  bool waitForClose(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  std::string localAddress() const;

 private:
  int fd_ = -1;
};

// Listens on 127.0.0.1 and keeps what each accepted connection sends.
// backlog 0 with accepting false lets a test hold new connections at the
// handshake: one filler connection fills the queue and the kernel drops
// further SYNs until the engine starts accepting.
class FakeDspEngine {
 public:
  explicit FakeDspEngine(int port = 0, int backlog = 16, bool accepting = true);
  ~FakeDspEngine();
  FakeDspEngine(const FakeDspEngine&) = delete;
  FakeDspEngine& operator=(const FakeDspEngine&) = delete;

  bool listening() const { return listenFd_ >= 0; }
  int port() const { return port_; }
  void startAccepting() { accepting_ = true; }
  // The engine exits: the listener and every connection are closed.
  void stop();
  int connections();
  std::string received(int connection);
  std::string receivedAll();

 private:
  void run();

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> accepting_;
  std::atomic<bool> stopping_{false};
  std::mutex connectionsLock_;
  std::vector<int> fds_;                // connectionsLock_
  std::vector<std::string> received_;  // connectionsLock_
  std::thread thread_;
};

}  // namespace loopback

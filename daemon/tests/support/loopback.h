// Plain blocking sockets on 127.0.0.1 for the side-channel tests: a client
// (the phone controller, a filler connection) and free ports; a client of a
// local socket. The DSP
// engine the tests and benchmarks talk to is in fake_dsp_engine.h.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loopback {

// 127.0.0.1 at the port.
sockaddr_in loopbackAddress(int port);

// A port that was free a moment ago (bound to port 0 and read back).
int freePort();

// A listening socket on 127.0.0.1 at a free port, which goes to `port`;
// throws when there is none.
int listenOnFreePort(int& port);

// A client of 127.0.0.1 at a port, or of the local socket at a path.
class Client {
 public:
  explicit Client(int port);
  explicit Client(const std::string& socketPath);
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

}  // namespace loopback

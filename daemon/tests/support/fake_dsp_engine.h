// The DSP engine the tests and benchmarks talk to: a listener on 127.0.0.1
// that keeps what each accepted connection sends.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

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
  // Lines (LFs) received on all connections, and the CPU time the engine's
  // thread has spent, for benchmarks that subtract it.
  size_t lines() const { return lines_.load(std::memory_order_acquire); }
  double cpuSeconds() const { return cpu_.load(std::memory_order_acquire); }
  std::string received(int connection);
  std::string receivedAll();
  // The same, for tests whose engine takes one connection at a time.
  std::string received() { return receivedAll(); }

 private:
  void run();

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> accepting_;
  std::atomic<bool> stopping_{false};
  std::mutex connectionsLock_;
  std::vector<int> fds_;               // connectionsLock_
  std::vector<std::string> received_;  // connectionsLock_
  std::atomic<size_t> lines_{0};
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

}  // namespace loopback

// A DSP engine on the loopback address: accepts connections on a free port
// and keeps every byte that arrives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/loopback.h"

// Serves one connection at a time: serve() accepts the next only when the current one has ended,
// and the bytes of all of them run together in received_. The destructor unblocks the thread by
// shutting its sockets down, then joins it.
class LoopbackEngine {
 public:
  LoopbackEngine() {
    // Throws when no listener can be had, before there is a thread to clean up.
    listener_ = loopback::listenOnFreePort(port_);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackEngine() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    {
      // Flag and connection are handled under one lock: serve() either sees stopping_ after its
      // accept or has already stored the connection to be shut down here.
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    }
    // The listener is closed only after the join, so its number cannot be reused while accept
    // still works on it.
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }

  std::string received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) {
          ::close(connection);
          return;
        }
        connection_ = connection;
      }
      char buffer[4096];
      ssize_t n;
      // The read blocks without the lock, which is held only to append, so received() can be
      // called at any time.
      while ((n = ::read(connection, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> guard(lock_);
        received_.append(buffer, static_cast<size_t>(n));
      }
      std::lock_guard<std::mutex> guard(lock_);
      // Cleared under the same lock as the close, so the destructor cannot shut down a number that
      // now belongs to another socket.
      connection_ = -1;
      ::close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  int connection_ = -1;    // lock_
  bool stopping_ = false;  // lock_
  std::string received_;   // lock_
};

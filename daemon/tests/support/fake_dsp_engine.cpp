/*
 * A single thread polls the listener and the open connections, and files the bytes it reads by
 * connection. fds_ and received_ grow together under connectionsLock_, so an index names the same
 * connection, in order of acceptance, for the engine's whole life. The line count and CPU time are
 * atomics that can be read without that lock. stop() ends the thread before it closes any
 * descriptor.
 */
#include "tests/support/fake_dsp_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/loopback.h"

namespace loopback {

namespace {

// The clock counts only the calling thread, so this has to be called from run(). 1 s and
// 500,000,000 ns give 1.5.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

FakeDspEngine::FakeDspEngine(int port, int backlog, bool accepting) : accepting_(accepting) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopbackAddress(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, backlog) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return;
  }
  // With port 0 the kernel picks the port during bind, so the real number has to be read back.
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last: after a failed bind or listen there is no thread, and stop() skips the join.
  thread_ = std::thread([this] { run(); });
}

FakeDspEngine::~FakeDspEngine() { stop(); }

void FakeDspEngine::run() {
  while (!stopping_) {
    cpu_.store(threadCpuSeconds(), std::memory_order_release);
    std::vector<pollfd> watched;
    {
      std::lock_guard<std::mutex> guard(connectionsLock_);
      // Ended connections are -1 here; poll ignores negative descriptors and reports no events for
      // them.
      for (int fd : fds_) watched.push_back({fd, POLLIN, 0});
    }
    // Watched last, so a descriptor number freed by a connection ending in this pass can be reused
    // by accept4 only after the other entries are handled.
    if (accepting_) watched.push_back({listenFd_, POLLIN, 0});
    // The 10 ms limit bounds how long a change of stopping_ or accepting_ goes unnoticed, and
    // keeps cpu_ fresh when nothing arrives.
    if (::poll(watched.data(), watched.size(), 10) <= 0) continue;
    for (const pollfd& p : watched) {
      if (p.revents == 0) continue;
      if (p.fd == listenFd_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> guard(connectionsLock_);
        fds_.push_back(fd);
        received_.emplace_back();
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
      std::lock_guard<std::mutex> guard(connectionsLock_);
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] != p.fd) continue;
        // Zero is end of stream and a negative result an error; both end the connection but leave
        // its bytes readable.
        if (n > 0) {
          received_[i].append(buffer, static_cast<size_t>(n));
          lines_.fetch_add(static_cast<size_t>(std::count(buffer, buffer + n, '\n')),
                           std::memory_order_release);
        } else {
          ::close(fds_[i]);
          fds_[i] = -1;  // keeps the index of what it received
        }
      }
    }
  }
}

void FakeDspEngine::stop() {
  stopping_ = true;
  // Joining first means the loop cannot poll or read a descriptor closed below. A repeated call
  // finds no thread to join and only -1 entries.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(connectionsLock_);
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

int FakeDspEngine::connections() {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  // Counts every connection accepted so far, including those that have ended.
  return static_cast<int>(fds_.size());
}

std::string FakeDspEngine::received(int connection) {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  return connection < static_cast<int>(received_.size()) ? received_[connection] : std::string();
}

std::string FakeDspEngine::receivedAll() {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  std::string all;
  for (const auto& bytes : received_) all += bytes;
  return all;
}

}  // namespace loopback

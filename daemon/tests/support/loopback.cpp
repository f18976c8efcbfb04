#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {
namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

int listenOnFreePort(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no loopback listener");
  }
  port = ntohs(address.sin_port);
  return fd;
}

Client::Client(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

bool Client::send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Client::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool Client::waitForClose(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[1024];
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

std::string Client::localAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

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
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

FakeDspEngine::~FakeDspEngine() { stop(); }

void FakeDspEngine::run() {
  while (!stopping_) {
    std::vector<pollfd> watched;
    {
      std::lock_guard<std::mutex> guard(connectionsLock_);
      for (int fd : fds_) watched.push_back({fd, POLLIN, 0});
    }
    if (accepting_) watched.push_back({listenFd_, POLLIN, 0});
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
        if (n > 0) {
          received_[i].append(buffer, static_cast<size_t>(n));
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

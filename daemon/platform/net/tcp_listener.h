// A TCP listener and the connections it accepts, run on the global queue.
// Each accepted connection has a strand of its own: its receive completions
// run one after another, those of different connections side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"

class AcceptedConnection {
 public:
  // Called once per receive: bytes (possibly none), then whether the peer
  // ended the stream and whether the receive failed.
  using ReceiveCompletion = std::function<void(std::string_view bytes, bool endOfStream, bool failed)>;

  struct Impl;
  explicit AcceptedConnection(std::shared_ptr<Impl> impl);
  ~AcceptedConnection();  // closes the socket
  AcceptedConnection(const AcceptedConnection&) = delete;
  AcceptedConnection& operator=(const AcceptedConnection&) = delete;

  // Asks for at least one and at most maxLength bytes; returns at once.
  void receive(std::size_t maxLength, ReceiveCompletion completion);
  // Closes the connection; a receive under way completes as failed.
  void cancel();

 private:
  std::shared_ptr<Impl> impl_;
};

class TcpListener {
 public:
  using ConnectionHandler = std::function<void(std::shared_ptr<AcceptedConnection>)>;

  // Binds host:port and listens; null when that fails (the port in use, an
  // address that is not local). Port 0 picks a free port.
  static std::unique_ptr<TcpListener> listen(dispatch::GlobalQueue& queue, const std::string& host,
                                              int port, ConnectionHandler onConnection);
  ~TcpListener();  // stops accepting; accepted connections live on
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::string localAddress() const;
  int localPort() const;

  struct Impl;
  explicit TcpListener(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// An outbound TCP connection that only sends: bytes sent before it is ready
// wait inside it, in order, and go out once it is. It reports its states on
// the serial queue it was created for; a peer that closes or resets the
// stream makes it report failed. Nothing the peer sends is handed back.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"

class TcpConnection {
 public:
  enum class State { preparing, ready, failed, cancelled };
  using StateHandler = std::function<void(State)>;

  // Bytes waiting beyond pendingLimit are dropped, newest first, whole sends
  // at a time (a send is never cut).
  TcpConnection(dispatch::SerialQueue& queue, std::string host, int port, std::size_t pendingLimit);
  // Letting go closes the socket without a state report.
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Install before start(); runs on the queue.
  void setStateHandler(StateHandler handler);
  void start();
  // Sends the bytes as one message after those sent before; never waits.
  // After failed or cancelled the bytes are lost.
  void send(std::string bytes);
  void cancel();

  // Bytes accepted by send() and not yet handed to the kernel. Call on the
  // queue.
  std::size_t pendingBytes() const;
  // Why it failed, in the system's words ("Connection refused"); empty
  // before. Call on the queue.
  std::string failureReason() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Stream listeners, on TCP or on a local socket, and the connections they
// accept, run on the global queue. Each accepted connection has a strand of
// its own: its receive completions run one after another, those of
// different connections side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/dispatch.h"

class AcceptedConnection {
 public:
  // Called once per receive: bytes (possibly none), then whether the peer
  // ended the stream and whether the receive failed.
  using ReceiveCompletion =
      std::function<void(std::string_view bytes, bool endOfStream, bool failed)>;

  struct Impl;
  explicit AcceptedConnection(std::shared_ptr<Impl> impl);
  ~AcceptedConnection();  // closes the socket
  AcceptedConnection(const AcceptedConnection&) = delete;
  AcceptedConnection& operator=(const AcceptedConnection&) = delete;

  // Asks for at least one and at most maxLength bytes; returns at once.
  void receive(std::size_t maxLength, ReceiveCompletion completion);
  // Closes the connection; a receive under way completes as failed.
  void cancel();
  // The user at the other end, when the kernel can tell (loopbackPeerOwner and localPeerOwner,
  // below): on a local socket the one that connected, on TCP the owner of the peer's socket. Ask
  // before the first receive.
  std::optional<uint32_t> peerUserId() const;

 private:
  std::shared_ptr<Impl> impl_;
};

class StreamListener {
 public:
  using ConnectionHandler = std::function<void(std::shared_ptr<AcceptedConnection>)>;
  // An accept that failed (out of descriptors, most often), with the
  // system's reason; the listener tries again a little later by itself.
  using AcceptFailureHandler = std::function<void(const std::string& reason)>;

  // A listener, or why there is none.
  struct Outcome {
    std::unique_ptr<StreamListener> listener;
    std::string failure;  // the system's reason when listener is null
  };

  // Binds host:port over TCP and listens; fails on the port in use or an
  // address that is not local. Port 0 picks a free port. Both handlers run
  // on the listener's strand, one at a time.
  static Outcome listenTcp(dispatch::GlobalQueue& queue, const std::string& host, int port,
                           ConnectionHandler onConnection,
                           AcceptFailureHandler onAcceptFailure = {});
  // Listens on the local socket `name` in `folder`, which only the daemon's
  // own user can reach (local_socket.h says what is checked and replaced).
  static Outcome listenLocal(dispatch::GlobalQueue& queue, const std::string& folder,
                             const std::string& name, ConnectionHandler onConnection,
                             AcceptFailureHandler onAcceptFailure = {});
  ~StreamListener();  // stops accepting; accepted connections live on
  StreamListener(const StreamListener&) = delete;
  StreamListener& operator=(const StreamListener&) = delete;

  // TCP: the bound address and port. A local socket: its path, and port 0.
  std::string localAddress() const;
  int localPort() const;

  struct Impl;
  explicit StreamListener(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// Who is at the other end of a connection. For loopback TCP the kernel
// knows the user that owns each socket; the peer's socket is found by the
// connection's address pair. For a local socket the kernel records the
// user that connected.
// The user owning the peer's socket of the connected TCP socket fd, when
// both ends live on this machine. Nothing when the kernel cannot tell: the
// peer has closed its socket already (the kernel then no longer knows its
// owner for sure), no descriptor was free for the query, or the peer is not
// local.
std::optional<uint32_t> loopbackPeerOwner(int connectedFd);

// The (effective) user that connected to the local stream socket fd,
// recorded by the kernel at connect time: known even when the peer has
// closed since. Nothing when fd is no connected local socket.
std::optional<uint32_t> localPeerOwner(int connectedFd);

// The user the daemon runs as (its effective user id).
uint32_t currentUserId();

#include "platform/net/stream_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/dispatch/dispatch_asio.h"
#include "platform/net/local_socket.h"
#include "platform/net/socket_owner.h"

using asio::generic::stream_protocol;
using asio::ip::tcp;

namespace {

// How the user at the other end is found: differs between TCP and local sockets.
using PeerOwnerLookup = std::optional<uint32_t> (*)(int connectedFd);

}  // namespace

// The socket's executor is the connection's own strand; every member is
// touched only there.
struct AcceptedConnection::Impl : std::enable_shared_from_this<AcceptedConnection::Impl> {
  Impl(std::shared_ptr<dispatch::Executor> owner, stream_protocol::socket accepted, PeerOwnerLookup lookup)
      : executor(std::move(owner)), socket(std::move(accepted)), ownerOf(lookup) {}

  std::shared_ptr<dispatch::Executor> executor;  // keeps the io_context alive for the socket
  stream_protocol::socket socket;
  PeerOwnerLookup ownerOf;
  std::vector<char> buffer;
  bool closed = false;

  void receive(std::size_t maxLength, ReceiveCompletion completion) {
    if (closed) {
      completion({}, false, true);
      return;
    }
    buffer.resize(maxLength > 0 ? maxLength : 1);
    socket.async_read_some(
        asio::buffer(buffer),
        [self = shared_from_this(), completion = std::move(completion)](const asio::error_code& error,
                                                                        std::size_t count) {
          if (error == asio::error::eof) {
            completion({}, true, false);
          } else if (error) {
            completion({}, false, true);
          } else {
            completion(std::string_view(self->buffer.data(), count), false, false);
          }
        });
  }

  void close() {
    closed = true;
    asio::error_code ignored;
    socket.close(ignored);
  }
};

AcceptedConnection::AcceptedConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

AcceptedConnection::~AcceptedConnection() {
  asio::post(impl_->socket.get_executor(), [impl = impl_] { impl->close(); });
}

void AcceptedConnection::receive(std::size_t maxLength, ReceiveCompletion completion) {
  asio::post(impl_->socket.get_executor(), [impl = impl_, maxLength, completion = std::move(completion)]() mutable {
    impl->receive(maxLength, std::move(completion));
  });
}

void AcceptedConnection::cancel() {
  asio::post(impl_->socket.get_executor(), [impl = impl_] { impl->close(); });
}

std::optional<uint32_t> AcceptedConnection::peerUserId() const {
  return impl_->ownerOf(impl_->socket.native_handle());
}

// ---------------------------------------------------------------------------

struct StreamListener::Impl : std::enable_shared_from_this<StreamListener::Impl> {
  Impl(std::shared_ptr<dispatch::Executor> owner, PeerOwnerLookup lookup)
      : executor(std::move(owner)),
        strand(asio::make_strand(executor->io)),
        acceptor(strand),
        retryTimer(strand),
        ownerOf(lookup) {}
  ~Impl() {
    if (lockFd >= 0) ::close(lockFd);
  }

  std::shared_ptr<dispatch::Executor> executor;
  asio::strand<asio::io_context::executor_type> strand;
  asio::basic_socket_acceptor<stream_protocol> acceptor;
  asio::steady_timer retryTimer;
  PeerOwnerLookup ownerOf;
  ConnectionHandler onConnection;
  AcceptFailureHandler onAcceptFailure;
  std::string localAddress;
  int localPort = 0;
  int lockFd = -1;  // a local socket's lock, held while the listener lives
  bool closed = false;

  void acceptNext() {
    if (closed) return;
    acceptor.async_accept(asio::make_strand(executor->io), [self = shared_from_this()](
                                                               const asio::error_code& error,
                                                               stream_protocol::socket socket) {
      if (self->closed) return;
      if (!error) {
        auto impl =
            std::make_shared<AcceptedConnection::Impl>(self->executor, std::move(socket), self->ownerOf);
        self->onConnection(std::make_shared<AcceptedConnection>(std::move(impl)));
        self->acceptNext();
        return;
      }
      // Out of descriptors and the like: try again a little later instead
      // of spinning. The connection waits in the backlog.
      if (self->onAcceptFailure) self->onAcceptFailure(error.message());
      self->retryTimer.expires_after(std::chrono::milliseconds(50));
      self->retryTimer.async_wait([self](const asio::error_code& waitError) {
        if (!waitError) self->acceptNext();
      });
    });
  }

  void close() {
    closed = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    retryTimer.cancel();
  }

  static Outcome start(std::shared_ptr<Impl> impl, ConnectionHandler onConnection,
                       AcceptFailureHandler onAcceptFailure) {
    impl->onConnection = std::move(onConnection);
    impl->onAcceptFailure = std::move(onAcceptFailure);
    asio::post(impl->strand, [impl] { impl->acceptNext(); });
    return {std::make_unique<StreamListener>(impl), {}};
  }
};

StreamListener::Outcome StreamListener::listenTcp(dispatch::GlobalQueue& queue, const std::string& host, int port,
                                                  ConnectionHandler onConnection,
                                                  AcceptFailureHandler onAcceptFailure) {
  asio::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return {nullptr, host + " is not an IP address"};
  if (port < 0 || port > 65535) return {nullptr, "no port " + std::to_string(port)};
  auto impl = std::make_shared<Impl>(queue.executor(), loopbackPeerOwner);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  tcp::acceptor bound(impl->strand);
  bound.open(endpoint.protocol(), error);
  // Lets a restarted daemon bind while old connections linger in TIME_WAIT;
  // on Linux it never lets two listeners share the port.
  if (!error) bound.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) bound.bind(endpoint, error);
  if (!error) bound.listen(asio::socket_base::max_listen_connections, error);
  tcp::endpoint local;
  if (!error) local = bound.local_endpoint(error);
  if (error) return {nullptr, error.message()};
  impl->acceptor = std::move(bound);
  impl->localAddress = local.address().to_string();
  impl->localPort = local.port();
  return Impl::start(std::move(impl), std::move(onConnection), std::move(onAcceptFailure));
}

StreamListener::Outcome StreamListener::listenLocal(dispatch::GlobalQueue& queue, const std::string& folder,
                                                    const std::string& name, ConnectionHandler onConnection,
                                                    AcceptFailureHandler onAcceptFailure) {
  const BoundLocalSocket bound = bindPrivateLocalSocket(folder, name);
  if (bound.fd < 0) return {nullptr, bound.failure};
  auto impl = std::make_shared<Impl>(queue.executor(), localPeerOwner);
  impl->lockFd = bound.lockFd;
  asio::error_code error;
  impl->acceptor.assign(stream_protocol(AF_UNIX, 0), bound.fd, error);
  if (error) {
    ::close(bound.fd);
    return {nullptr, error.message()};
  }
  impl->localAddress = folder + "/" + name;
  return Impl::start(std::move(impl), std::move(onConnection), std::move(onAcceptFailure));
}

StreamListener::StreamListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamListener::~StreamListener() {
  asio::post(impl_->strand, [impl = impl_] { impl->close(); });
}

std::string StreamListener::localAddress() const { return impl_->localAddress; }

int StreamListener::localPort() const { return impl_->localPort; }

/*
 * Accepts TCP connections and reads from them without locks: the listener works on one strand, and
 * each accepted socket gets another as its executor. Setup runs on the caller's thread and then
 * posts the first accept; from there each accept arranges the next, at once or after a pause,
 * until the listener is closed. Calls on a connection are posted to its strand, and each posted
 * call shares ownership of the state behind it, so that state outlives the public object until the
 * work is done.
 */
#include "platform/net/tcp_listener.h"

#include <vector>

#include "platform/dispatch/dispatch_asio.h"

using asio::ip::tcp;

// The socket's executor is the connection's own strand; every member is
// touched only there.
struct AcceptedConnection::Impl : std::enable_shared_from_this<AcceptedConnection::Impl> {
  Impl(std::shared_ptr<dispatch::Executor> owner, tcp::socket accepted)
      : executor(std::move(owner)), socket(std::move(accepted)) {}

  std::shared_ptr<dispatch::Executor> executor;  // keeps the io_context alive for the socket
  tcp::socket socket;
  std::vector<char> buffer;
  bool closed = false;

  // One receive at a time: all receives of a connection share the buffer, which is resized here,
  // so the next may start only once the previous one has completed.
  void receive(std::size_t maxLength, ReceiveCompletion completion) {
    if (closed) {
      completion({}, false, true);
      return;
    }
    // A read into an empty buffer would complete at once with no bytes, so a maxLength of 0 asks
    // for 1.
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
            // The view points into the shared buffer; a completion that needs the bytes after it
            // returns must copy them.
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

// ---------------------------------------------------------------------------

struct TcpListener::Impl : std::enable_shared_from_this<TcpListener::Impl> {
  explicit Impl(std::shared_ptr<dispatch::Executor> owner)
      : executor(std::move(owner)),
        strand(asio::make_strand(executor->io)),
        acceptor(strand),
        retryTimer(strand) {}

  std::shared_ptr<dispatch::Executor> executor;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  ConnectionHandler onConnection;
  tcp::endpoint local;
  bool closed = false;

  void acceptNext() {
    if (closed) return;
    // The strand made here becomes the new socket's executor, while this handler still runs on the
    // listener's own. The next accept therefore waits until onConnection has returned.
    acceptor.async_accept(asio::make_strand(executor->io),
                          [self = shared_from_this()](const asio::error_code& error, tcp::socket socket) {
                            if (self->closed) return;
                            if (!error) {
                              auto impl = std::make_shared<AcceptedConnection::Impl>(self->executor,
                                                                                     std::move(socket));
                              // This is the only reference: unless the handler keeps it, the
                              // connection closes again.
                              self->onConnection(std::make_shared<AcceptedConnection>(std::move(impl)));
                              self->acceptNext();
                              return;
                            }
                            // Out of descriptors and the like: try again a little later
                            // instead of spinning.
                            self->retryTimer.expires_after(std::chrono::milliseconds(50));
                            // Closing cancels the timer, which ends the wait with an error and the
                            // retries with it.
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
};

std::unique_ptr<TcpListener> TcpListener::listen(dispatch::GlobalQueue& queue, const std::string& host,
                                                 int port, ConnectionHandler onConnection) {
  asio::error_code error;
  const auto address = asio::ip::make_address(host, error);
  // Checked before the cast below, which would turn 65536 into 0 and so bind some free port.
  if (error || port < 0 || port > 65535) return nullptr;
  auto impl = std::make_shared<Impl>(queue.executor());
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  impl->acceptor.open(endpoint.protocol(), error);
  // Lets a restarted daemon bind while old connections linger in TIME_WAIT;
  // on Linux it never lets two listeners share the port.
  if (!error) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  // Read after the bind, so that port 0 has become the port the system picked.
  if (!error) impl->local = impl->acceptor.local_endpoint(error);
  if (error) return nullptr;
  impl->onConnection = std::move(onConnection);
  asio::post(impl->strand, [impl] { impl->acceptNext(); });
  return std::make_unique<TcpListener>(impl);
}

TcpListener::TcpListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpListener::~TcpListener() {
  // A connection handler may still run after the destructor returns, until this close gets its
  // turn on the strand.
  asio::post(impl_->strand, [impl = impl_] { impl->close(); });
}

std::string TcpListener::localAddress() const { return impl_->local.address().to_string(); }

int TcpListener::localPort() const { return impl_->local.port(); }

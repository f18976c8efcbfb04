#include "platform/net/tcp_connection.h"

#include <array>
#include <deque>

#include "platform/dispatch/dispatch_asio.h"

// Everything below runs on the queue's strand: the socket and the outbox
// have no lock of their own. Calls made on the queue take effect at once;
// calls from elsewhere are queued there in call order.
struct TcpConnection::Impl : std::enable_shared_from_this<TcpConnection::Impl> {
  enum class Phase { idle, connecting, ready, closed };

  Impl(std::shared_ptr<dispatch::Executor> owner, std::string toHost, int toPort, std::size_t limit)
      : executor(std::move(owner)),
        socket(executor->strand),
        host(std::move(toHost)),
        port(toPort),
        pendingLimit(limit) {}

  std::shared_ptr<dispatch::Executor> executor;  // keeps the io_context alive for the socket
  asio::ip::tcp::socket socket;
  std::string host;
  int port;
  std::size_t pendingLimit;
  StateHandler stateHandler;
  Phase phase = Phase::idle;

  std::deque<std::string> outbox;  // sends not yet handed to the kernel
  std::string inFlight;            // the bytes of the write under way
  std::size_t pendingBytes = 0;    // outbox plus inFlight
  std::string failure;             // why it failed, once it has
  std::array<char, 512> discard{};

  void report(State state) {
    // A copy: the handler may let go of the connection while it runs.
    const StateHandler handler = stateHandler;
    if (handler) handler(state);
  }

  void start() {
    if (phase != Phase::idle) return;
    phase = Phase::connecting;
    report(State::preparing);
    asio::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error || port <= 0 || port > 65535) {
      fail(error ? "not an IP address" : "no such port");
      return;
    }
    const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    socket.async_connect(endpoint, [self = shared_from_this()](const asio::error_code& result) {
      if (self->phase != Phase::connecting) return;
      if (result) {
        self->fail(result);
        return;
      }
      self->phase = Phase::ready;
      self->report(State::ready);
      self->watchForClose();
      self->writeNext();
    });
  }

  void send(std::string bytes) {
    if (phase == Phase::closed) return;
    if (pendingBytes + bytes.size() > pendingLimit) return;
    pendingBytes += bytes.size();
    outbox.push_back(std::move(bytes));
    if (phase == Phase::ready && inFlight.empty()) writeNext();
  }

  // One write at a time, carrying everything that waits.
  void writeNext() {
    if (phase != Phase::ready || !inFlight.empty() || outbox.empty()) return;
    while (!outbox.empty()) {
      inFlight += outbox.front();
      outbox.pop_front();
    }
    asio::async_write(socket, asio::buffer(inFlight),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (self->phase != Phase::ready) return;
                        self->pendingBytes -= self->inFlight.size();
                        self->inFlight.clear();
                        if (error) {
                          self->fail(error);
                          return;
                        }
                        self->writeNext();
                      });
  }

  // An outstanding read is how a peer's close or reset is noticed while
  // nothing is being written; what it reads is thrown away.
  void watchForClose() {
    socket.async_read_some(asio::buffer(discard),
                           [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                             if (self->phase != Phase::ready) return;
                             if (error) {
                               self->fail(error);
                               return;
                             }
                             self->watchForClose();
                           });
  }

  void close() {
    phase = Phase::closed;
    asio::error_code ignored;
    socket.close(ignored);
    outbox.clear();
    inFlight.clear();
    pendingBytes = 0;
  }

  void fail(const asio::error_code& error) {
    fail(error == asio::error::eof ? std::string("the peer closed the connection")
                                   : error.message());
  }

  void fail(std::string why) {
    if (phase == Phase::closed) return;
    failure = std::move(why);
    close();
    report(State::failed);
  }

  void cancel() {
    if (phase == Phase::closed) return;
    close();
    report(State::cancelled);
  }
};

TcpConnection::TcpConnection(dispatch::SerialQueue& queue, std::string host, int port,
                             std::size_t pendingLimit)
    : impl_(std::make_shared<Impl>(queue.executor(), std::move(host), port, pendingLimit)) {}

TcpConnection::~TcpConnection() {
  asio::dispatch(impl_->executor->strand, [impl = impl_] {
    if (impl->phase == Impl::Phase::closed) return;
    impl->stateHandler = nullptr;
    impl->close();
  });
}

void TcpConnection::setStateHandler(StateHandler handler) {
  asio::dispatch(impl_->executor->strand, [impl = impl_, handler = std::move(handler)]() mutable {
    impl->stateHandler = std::move(handler);
  });
}

void TcpConnection::start() {
  asio::dispatch(impl_->executor->strand, [impl = impl_] { impl->start(); });
}

void TcpConnection::send(std::string bytes) {
  asio::dispatch(impl_->executor->strand, [impl = impl_, bytes = std::move(bytes)]() mutable {
    impl->send(std::move(bytes));
  });
}

void TcpConnection::cancel() {
  asio::dispatch(impl_->executor->strand, [impl = impl_] { impl->cancel(); });
}

std::size_t TcpConnection::pendingBytes() const { return impl_->pendingBytes; }

std::string TcpConnection::failureReason() const { return impl_->failure; }

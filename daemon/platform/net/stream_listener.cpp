/*
 * Listens on a TCP or local socket and hands each accepted connection to a handler, together with
 * the means to ask which user is at the other end. Both kinds of listener end up in one shared
 * accept loop and differ only in how they bind and in the owner lookup they pass along. The public
 * objects are thin handles: their work is posted to a strand, and the shared state behind them
 * lives on until its last pending operation has finished. The second half asks the kernel for the
 * peer's user, over netlink for TCP and by a socket option for local sockets.
 */
#include "platform/net/stream_listener.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dispatch/dispatch_asio.h"
#include "platform/net/local_socket.h"

using asio::generic::stream_protocol;
using asio::ip::tcp;

namespace {

// How the user at the other end is found: differs between TCP and local sockets.
using PeerOwnerLookup = std::optional<uint32_t> (*)(int connectedFd);

}  // namespace

// The socket's executor is the connection's own strand; every member is
// touched only there.
struct AcceptedConnection::Impl : std::enable_shared_from_this<AcceptedConnection::Impl> {
  Impl(std::shared_ptr<dispatch::Executor> owner, stream_protocol::socket accepted,
       PeerOwnerLookup lookup)
      : executor(std::move(owner)), socket(std::move(accepted)), ownerOf(lookup) {}

  // Declared before the socket so that it is destroyed after it.
  std::shared_ptr<dispatch::Executor> executor;  // keeps the io_context alive for the socket
  stream_protocol::socket socket;
  PeerOwnerLookup ownerOf;
  // Shared by all reads of this connection, so the next receive must wait until the previous one
  // has completed: a resize could move the memory being read into.
  std::vector<char> buffer;
  bool closed = false;

  // Reports through completion(data, ended, failed): data with both flags false, the peer's
  // orderly end as ended, anything else as failed. A close during a read cancels it, which also
  // arrives as failed.
  void receive(std::size_t maxLength, ReceiveCompletion completion) {
    if (closed) {
      completion({}, false, true);
      return;
    }
    // A read into an empty buffer would complete at once with no bytes and tell nothing about the
    // connection, so at least one byte is asked for.
    buffer.resize(maxLength > 0 ? maxLength : 1);
    socket.async_read_some(
        asio::buffer(buffer), [self = shared_from_this(), completion = std::move(completion)](
                                  const asio::error_code& error, std::size_t count) {
          if (error == asio::error::eof) {
            completion({}, true, false);
          } else if (error) {
            completion({}, false, true);
          } else {
            // The view points into buffer and holds only until the next receive; a handler that
            // needs the bytes longer must copy them.
            completion(std::string_view(self->buffer.data(), count), false, false);
          }
        });
  }

  void close() {
    // Set before the socket closes, so a receive posted later fails at once instead of reading
    // from a closed socket. Calling close twice does no harm.
    closed = true;
    asio::error_code ignored;
    socket.close(ignored);
  }
};

AcceptedConnection::AcceptedConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

AcceptedConnection::~AcceptedConnection() {
  // The posted task holds its own reference to the Impl, so the socket is closed on its strand
  // even though this object is already gone.
  asio::post(impl_->socket.get_executor(), [impl = impl_] { impl->close(); });
}

void AcceptedConnection::receive(std::size_t maxLength, ReceiveCompletion completion) {
  asio::post(impl_->socket.get_executor(),
             [impl = impl_, maxLength, completion = std::move(completion)]() mutable {
               impl->receive(maxLength, std::move(completion));
             });
}

void AcceptedConnection::cancel() {
  asio::post(impl_->socket.get_executor(), [impl = impl_] { impl->close(); });
}

// Asks anew on each call and keeps no result. For TCP the answer can therefore turn to nothing
// once the peer has closed its socket.
std::optional<uint32_t> AcceptedConnection::peerUserId() const {
  return impl_->ownerOf(impl_->socket.native_handle());
}

// ---------------------------------------------------------------------------

struct StreamListener::Impl : std::enable_shared_from_this<StreamListener::Impl> {
  // The strand is built from the member executor, since owner has been moved from by then. This
  // works because executor is declared, and so initialised, first.
  Impl(std::shared_ptr<dispatch::Executor> owner, PeerOwnerLookup lookup)
      : executor(std::move(owner)),
        strand(asio::make_strand(executor->io)),
        acceptor(strand),
        retryTimer(strand),
        ownerOf(lookup) {}
  ~Impl() {
    // Runs once the last pending handler has let go of the Impl. After a normal shutdown the
    // acceptor is closed by then, so the lock is given up only when nothing listens any more.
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

  // Keeps one accept pending at a time. Each pending accept or wait holds a reference to the Impl,
  // so the loop keeps itself alive until close ends it.
  void acceptNext() {
    if (closed) return;
    acceptor.async_accept(
        asio::make_strand(executor->io),
        [self = shared_from_this()](const asio::error_code& error, stream_protocol::socket socket) {
          // An accept may have succeeded just before close ran; its socket is then dropped here
          // and closed by its destructor.
          if (self->closed) return;
          if (!error) {
            auto impl = std::make_shared<AcceptedConnection::Impl>(
                self->executor, std::move(socket), self->ownerOf);
            // Called on the listener's strand before the next accept starts, so a slow handler
            // delays the connections behind it. Unlike onAcceptFailure it is not checked for being
            // empty and must be set.
            self->onConnection(std::make_shared<AcceptedConnection>(std::move(impl)));
            self->acceptNext();
            return;
          }
          // Out of descriptors and the like: try again a little later instead
          // of spinning. The connection waits in the backlog.
          if (self->onAcceptFailure) self->onAcceptFailure(error.message());
          // While the trouble lasts this makes about 20 attempts a second, each reporting its
          // failure.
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
    // Wakes a waiting retry with an error, so it does not accept again. If the timer had already
    // fired, acceptNext stops at the closed flag.
    retryTimer.cancel();
  }

  static Outcome start(std::shared_ptr<Impl> impl, ConnectionHandler onConnection,
                       AcceptFailureHandler onAcceptFailure) {
    impl->onConnection = std::move(onConnection);
    impl->onAcceptFailure = std::move(onAcceptFailure);
    // The handlers are stored before this post, because a first connection may reach them even
    // before the caller has the Outcome in hand.
    asio::post(impl->strand, [impl] { impl->acceptNext(); });
    return {std::make_unique<StreamListener>(impl), {}};
  }
};

StreamListener::Outcome StreamListener::listenTcp(dispatch::GlobalQueue& queue,
                                                  const std::string& host, int port,
                                                  ConnectionHandler onConnection,
                                                  AcceptFailureHandler onAcceptFailure) {
  asio::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return {nullptr, host + " is not an IP address"};
  if (port < 0 || port > 65535) return {nullptr, "no port " + std::to_string(port)};
  auto impl = std::make_shared<Impl>(queue.executor(), loopbackPeerOwner);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  // From here each step runs only if no earlier one failed, so error keeps the first failure. On
  // the early return bound closes its own socket.
  tcp::acceptor bound(impl->strand);
  bound.open(endpoint.protocol(), error);
  // Lets a restarted daemon bind while old connections linger in TIME_WAIT;
  // on Linux it never lets two listeners share the port.
  if (!error) bound.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) bound.bind(endpoint, error);
  if (!error) bound.listen(asio::socket_base::max_listen_connections, error);
  tcp::endpoint local;
  // Port 0 lets the system choose a free port, so the real one has to be read back after binding.
  if (!error) local = bound.local_endpoint(error);
  if (error) return {nullptr, error.message()};
  impl->acceptor = std::move(bound);
  impl->localAddress = local.address().to_string();
  impl->localPort = local.port();
  return Impl::start(std::move(impl), std::move(onConnection), std::move(onAcceptFailure));
}

StreamListener::Outcome StreamListener::listenLocal(dispatch::GlobalQueue& queue,
                                                    const std::string& folder,
                                                    const std::string& name,
                                                    ConnectionHandler onConnection,
                                                    AcceptFailureHandler onAcceptFailure) {
  const BoundLocalSocket bound = bindPrivateLocalSocket(folder, name);
  if (bound.fd < 0) return {nullptr, bound.failure};
  auto impl = std::make_shared<Impl>(queue.executor(), localPeerOwner);
  // Given to the Impl before anything else can fail, so its destructor closes the lock on the
  // error path too.
  impl->lockFd = bound.lockFd;
  asio::error_code error;
  impl->acceptor.assign(stream_protocol(AF_UNIX, 0), bound.fd, error);
  // After a failed assign the acceptor does not own the descriptor, so it is closed by hand.
  if (error) {
    ::close(bound.fd);
    return {nullptr, error.message()};
  }
  impl->localAddress = folder + "/" + name;
  return Impl::start(std::move(impl), std::move(onConnection), std::move(onAcceptFailure));
}

StreamListener::StreamListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamListener::~StreamListener() {
  // Returns without waiting: a connection already being handed over may still reach the handler
  // after this destructor has finished.
  asio::post(impl_->strand, [impl = impl_] { impl->close(); });
}

std::string StreamListener::localAddress() const { return impl_->localAddress; }

int StreamListener::localPort() const { return impl_->localPort; }

namespace {

// The netlink socket of one query; closed on every way out.
class DiagSocket {
 public:
  DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~DiagSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  DiagSocket(const DiagSocket&) = delete;
  DiagSocket& operator=(const DiagSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Ports and addresses stay in network order, as the kernel compares them.
template <typename Address>
void fillAddressPair(inet_diag_req_v2& request, uint16_t sourcePort, const Address& source,
                     uint16_t destinationPort, const Address& destination) {
  // Both address types must fit the 16 bytes of the field. An IPv4 address fills the first four,
  // and the rest stay zero because the caller's query starts zeroed.
  static_assert(sizeof(Address) <= sizeof(request.id.idiag_src));
  request.id.idiag_sport = sourcePort;
  request.id.idiag_dport = destinationPort;
  std::memcpy(request.id.idiag_src, &source, sizeof source);
  std::memcpy(request.id.idiag_dst, &destination, sizeof destination);
}

// The peer's socket has the connection's remote end as its source and the
// local end as its destination.
bool describePeer(int connectedFd, inet_diag_req_v2& request) {
  sockaddr_storage local{}, remote{};
  socklen_t localLength = sizeof local, remoteLength = sizeof remote;
  // A local socket passes these calls too, but its family matches neither branch below and ends in
  // false.
  if (::getsockname(connectedFd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(connectedFd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
      local.ss_family != remote.ss_family) {
    return false;
  }
  request.sdiag_family = static_cast<uint8_t>(local.ss_family);
  request.sdiag_protocol = IPPROTO_TCP;
  // Every bit set: the peer's socket is wanted in whatever TCP state it is.
  request.idiag_states = ~0U;
  // The cookie would name one particular socket; this value tells the kernel to match by addresses
  // and ports alone.
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (local.ss_family == AF_INET) {
    fillAddressPair(request, reinterpret_cast<const sockaddr_in&>(remote).sin_port,
                    reinterpret_cast<const sockaddr_in&>(remote).sin_addr,
                    reinterpret_cast<const sockaddr_in&>(local).sin_port,
                    reinterpret_cast<const sockaddr_in&>(local).sin_addr);
    return true;
  }
  if (local.ss_family == AF_INET6) {
    fillAddressPair(request, reinterpret_cast<const sockaddr_in6&>(remote).sin6_port,
                    reinterpret_cast<const sockaddr_in6&>(remote).sin6_addr,
                    reinterpret_cast<const sockaddr_in6&>(local).sin6_port,
                    reinterpret_cast<const sockaddr_in6&>(local).sin6_addr);
    return true;
  }
  return false;
}

}  // namespace

std::optional<uint32_t> loopbackPeerOwner(int connectedFd) {
  // Header and request lie back to back as one netlink message, and nlmsg_len counts both.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  if (!describePeer(connectedFd, query.request)) return std::nullopt;
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its address pair, not a dump

  DiagSocket diag;
  if (diag.fd() < 0) return std::nullopt;
  // The kernel answers at once; the bound only guards against one that never does.
  const timeval patience{1, 0};
  ::setsockopt(diag.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  // The port id left at zero addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.fd(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) char reply[8192];
  ssize_t got;
  do {
    got = ::recv(diag.fd(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  // A receive that timed out ends here as well, as no answer.
  if (got < 0) return std::nullopt;
  int left = static_cast<int>(got);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, left);
       message = NLMSG_NEXT(message, left)) {
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY)
      return std::nullopt;  // an error: no such socket
    // Checked before the cast below, so no field is read beyond what the message holds.
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // Both sides are in network order and compare directly. A reply about another pair of ports is
    // passed over.
    if (found->id.idiag_sport != query.request.id.idiag_sport ||
        found->id.idiag_dport != query.request.id.idiag_dport) {
      continue;
    }
    // A socket that its process has closed already (no inode) is reported
    // as root's on some kernels: only a real owner counts.
    if (found->idiag_inode == 0 && found->idiag_uid == 0) return std::nullopt;
    // Can be 0 for a root process, so callers must test whether the optional is set, not whether
    // the value is nonzero.
    return found->idiag_uid;
  }
  return std::nullopt;
}

std::optional<uint32_t> localPeerOwner(int connectedFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // A length other than that of the whole structure counts as no answer, so a partly filled uid is
  // never returned.
  if (::getsockopt(connectedFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(credentials.uid);
}

uint32_t currentUserId() { return static_cast<uint32_t>(::geteuid()); }

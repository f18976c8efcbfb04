#include "platform/net/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  if (::getsockname(connectedFd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(connectedFd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
      local.ss_family != remote.ss_family) {
    return false;
  }
  request.sdiag_family = static_cast<uint8_t>(local.ss_family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0U;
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
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.fd(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof query)) {
    return std::nullopt;
  }

  alignas(nlmsghdr) char reply[8192];
  ssize_t got;
  do {
    got = ::recv(diag.fd(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  int left = static_cast<int>(got);
  for (auto* message = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(message, left);
       message = NLMSG_NEXT(message, left)) {
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error: no such socket
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    if (found->id.idiag_sport != query.request.id.idiag_sport ||
        found->id.idiag_dport != query.request.id.idiag_dport) {
      continue;
    }
    // A socket that its process has closed already (no inode) is reported
    // as root's on some kernels: only a real owner counts.
    if (found->idiag_inode == 0 && found->idiag_uid == 0) return std::nullopt;
    return found->idiag_uid;
  }
  return std::nullopt;
}

std::optional<uint32_t> localPeerOwner(int connectedFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(connectedFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(credentials.uid);
}

uint32_t currentUserId() { return static_cast<uint32_t>(::geteuid()); }

// The owner of a loopback peer's socket, with real sockets: the test's own,
// one of a child running as another user, and one whose process has closed
// it before the daemon looks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/stream_listener.h"
#include "tests/support/test_support.h"

using testing_support::ClientAsUser;

namespace {

// A plain listener on 127.0.0.1 whose connections the test accepts itself.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(LoopbackPeerOwner, NamesTheUserOfTheSocketAtTheOtherEnd) {
  LoopbackListener listener;
  ASSERT_GT(listener.port(), 0);

  const int mine = connectTo(listener.port());
  ASSERT_GE(mine, 0);
  const int accepted = listener.accept();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(loopbackPeerOwner(accepted), currentUserId());
  // Asked from the client's side, the peer is the accepted socket: the same user.
  EXPECT_EQ(loopbackPeerOwner(mine), currentUserId());
  ::close(accepted);
  ::close(mine);

  EXPECT_EQ(loopbackPeerOwner(-1), std::nullopt);
}

TEST(LoopbackPeerOwner, AnotherUsersSocketAndAClosedOne) {
  if (!ClientAsUser::isRoot()) GTEST_SKIP() << "needs root to run a client as another user";
  LoopbackListener listener;
  ASSERT_GT(listener.port(), 0);
  const uint32_t nobody = ClientAsUser::nobody();

  {
    ClientAsUser stranger(nobody, listener.port(), "G1 PERM x allow\n",
                          ClientAsUser::Then::waitForClose);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(loopbackPeerOwner(accepted), nobody);
    ::close(accepted);
    EXPECT_TRUE(stranger.succeeded());
  }
  {
    // Gone before the lookup: older kernels report such a socket as root's,
    // newer ones keep its owner. It must never pass for root's (the test's).
    ClientAsUser gone(nobody, listener.port(), "G1 PERM x allow\n",
                      ClientAsUser::Then::closeAtOnce);
    ASSERT_TRUE(gone.succeeded());
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    const auto owner = loopbackPeerOwner(accepted);
    EXPECT_TRUE(owner == std::nullopt || owner == nobody) << *owner;
    ::close(accepted);
  }
}

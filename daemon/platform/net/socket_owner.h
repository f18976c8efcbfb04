// Who is at the other end of a connection. For loopback TCP the kernel
// knows the user that owns each socket; the peer's socket is found by the
// connection's address pair. For a local socket the kernel records the
// user that connected.
#pragma once

#include <cstdint>
#include <optional>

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

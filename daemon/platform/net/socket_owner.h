// Who is at the other end of a loopback TCP connection. The kernel knows
// the user that owns each socket; the peer's socket is found by the
// connection's address pair.
#pragma once

#include <cstdint>
#include <optional>

// The user owning the peer's socket of the connected TCP socket fd, when
// both ends live on this machine. Nothing when the kernel cannot tell: the
// peer has closed its socket already (the kernel then no longer knows its
// owner for sure), no descriptor was free for the query, or the peer is not
// local.
std::optional<uint32_t> loopbackPeerOwner(int connectedFd);

// The user the daemon runs as (its effective user id).
uint32_t currentUserId();

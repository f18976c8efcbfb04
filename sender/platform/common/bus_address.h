// The session's buses: where the user's session bus is, and the check an
// address another process handed over passes before this program connects.
#pragma once

#include <string>

namespace desktop {

// Where the user's session bus is: the accessibility bus is looked up on it,
// and the Wayland session's routes (its portal, shell extension, KWin) are
// reached over it.
// The session bus address, without ever auto-launching a bus: on a desktop
// session the variable is set, or the user bus sits in XDG_RUNTIME_DIR.
// "" when there is none.
std::string sessionBusAddress();

// Checking a D-Bus address that another process handed over before this
// program connects to it. An address may name transports that start a
// program (unixexec:), reach across the network (tcp:, nonce-tcp:) or ask
// another service (launchd:, autolaunch:); only a local socket is taken.
// "" when `address` is a valid D-Bus address list (addresses separated by
// ";", each "transport:key=value,..." with %XX escapes) whose every address
// is unix:path= or unix:abstract= (with an optional guid=); otherwise why
// not, in a few words ("it names the transport unixexec").
std::string whyNotALocalSocket(const std::string& address);

}  // namespace desktop

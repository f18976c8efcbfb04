// Checking a D-Bus address that another process handed over before this
// program connects to it. An address may name transports that start a
// program (unixexec:), reach across the network (tcp:, nonce-tcp:) or ask
// another service (launchd:, autolaunch:); only a local socket is taken.
#pragma once

#include <string>

namespace desktop {

// "" when `address` is a valid D-Bus address list (addresses separated by
// ";", each "transport:key=value,..." with %XX escapes) whose every address
// is unix:path= or unix:abstract= (with an optional guid=); otherwise why
// not, in a few words ("it names the transport unixexec").
std::string whyNotALocalSocket(const std::string& address);

}  // namespace desktop

// Finding the accessibility bus: the session bus's org.a11y.Bus names it.
#pragma once

#include <chrono>
#include <string>

namespace desktop::atspi {

// The accessibility bus's address: AT_SPI_BUS_ADDRESS when set, otherwise
// what org.a11y.Bus GetAddress on the session bus answers within the
// timeout. "" when neither gives one.
std::string accessibilityBusAddress(std::chrono::milliseconds timeout);

// The session bus address, without ever auto-launching a bus: on a desktop
// session the variable is set, or the user bus sits in XDG_RUNTIME_DIR.
// "" when there is none.
std::string sessionBusAddress();

}  // namespace desktop::atspi

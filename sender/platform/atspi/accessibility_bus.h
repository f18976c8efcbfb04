// Whether the accessibility bus can be reached. libatspi aborts the whole
// process when it finds no bus, so this is asked before it is initialised.
#pragma once

#include <chrono>
#include <string>

namespace desktop::atspi {

// True when the session bus answers org.a11y.Bus GetAddress within the
// timeout (or AT_SPI_BUS_ADDRESS names a bus that accepts a connection).
bool accessibilityBusAnswers(std::chrono::milliseconds timeout);

// The session bus address, without ever auto-launching a bus: on a desktop
// session the variable is set, or the user bus sits in XDG_RUNTIME_DIR.
// "" when there is none.
std::string sessionBusAddress();

}  // namespace desktop::atspi

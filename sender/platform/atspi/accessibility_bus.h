// Finding the accessibility bus: the session bus's org.a11y.Bus names it.
#pragma once

#include <chrono>
#include <string>

namespace desktop::atspi {

// The accessibility bus's address: AT_SPI_BUS_ADDRESS when set, otherwise
// what org.a11y.Bus GetAddress on the session bus answers within the
// timeout. "" when neither gives one, and when the answer is not a local
// socket: whoever owns that name could otherwise make this process start a
// program (unixexec:) or talk across the network; `refused` then says why,
// in one line.
std::string accessibilityBusAddress(std::chrono::milliseconds timeout, std::string& refused);

}  // namespace desktop::atspi

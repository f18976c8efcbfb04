// Finding the accessibility bus: the session bus's org.a11y.Bus names it.
#pragma once

#include <chrono>
#include <string>

namespace desktop::atspi {

// The accessibility bus's address: AT_SPI_BUS_ADDRESS when set, otherwise
// what org.a11y.Bus GetAddress on the session bus answers within the
// timeout. "" when neither gives one.
std::string accessibilityBusAddress(std::chrono::milliseconds timeout);

}  // namespace desktop::atspi

// An element's "AXRole": its AT-SPI role, and for text elements the states
// and interfaces that tell an input from a label, read and translated by
// role_mapping.
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>

namespace desktop::atspi {

// "AXRole" of the accessible; none when it does not answer.
std::optional<std::string> axRoleOf(AtspiAccessible* accessible);

}  // namespace desktop::atspi

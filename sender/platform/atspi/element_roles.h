// An element's "AXRole": its AT-SPI role, and for text elements the states
// and interfaces that tell an input from a label, read and translated by
// role_mapping.
#pragma once

#include <optional>
#include <string>

#include "object_address.h"

namespace desktop::atspi {

// "AXRole" of the object; none when it does not answer.
std::optional<std::string> axRoleOf(const ObjectAddress& object);

}  // namespace desktop::atspi

// What an element is: the few states the sender asks of it, in one read, and
// its "AXRole" (its AT-SPI role, and for text elements the states and
// interfaces that tell an input from a label, translated by role_mapping).
#pragma once

#include <optional>
#include <string>

#include "object_address.h"

namespace desktop::atspi {

struct States {
  bool editable = false;
  bool multiLine = false;
  bool focused = false;
};

// The object's states; none when it does not answer.
std::optional<States> statesOf(const ObjectAddress& object);

// "AXRole" of the object; none when it does not answer.
std::optional<std::string> axRoleOf(const ObjectAddress& object);

}  // namespace desktop::atspi

// What an element is: the few states the sender asks of it, in one read, and
// its "AXRole" (its AT-SPI role, and for text elements the states and
// interfaces that tell an input from a label, translated by role_mapping).
#pragma once

#include <dbus/dbus.h>

#include <functional>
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

// The same from the object's GetRole, GetInterfaces and GetState replies
// as they came (any may be null or of another shape); `parentEditable` is
// asked only when the mapping needs it.
std::optional<std::string> axRoleFromReplies(DBusMessage* roleReply, DBusMessage* interfacesReply,
                                             DBusMessage* statesReply,
                                             const std::function<bool()>& parentEditable);

}  // namespace desktop::atspi

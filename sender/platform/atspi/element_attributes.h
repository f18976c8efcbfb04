// The attributes the sender's logic reads and sets, and the one action it
// performs, translated to AT-SPI calls on one element.
#pragma once

#include <optional>
#include <string>

#include "object_address.h"
#include "platform/desktop.h"

namespace desktop::atspi {

std::optional<AttributeValue> readAttribute(const ObjectAddress& object,
                                            const std::string& name);
// False when the object refused the value or has no way to take it.
bool writeAttribute(const ObjectAddress& object, const std::string& name,
                    const AttributeValue& value);
void performNamedAction(const ObjectAddress& object, const std::string& action);

}  // namespace desktop::atspi

// The attributes the sender's logic reads and sets, and the one action it
// performs, translated to AT-SPI calls on one element.
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>

#include "platform/desktop.h"

namespace desktop::atspi {

std::optional<AttributeValue> readAttribute(AtspiAccessible* accessible,
                                            const std::string& name);
void writeAttribute(AtspiAccessible* accessible, const std::string& name,
                    const AttributeValue& value);
void performNamedAction(AtspiAccessible* accessible, const std::string& action);

}  // namespace desktop::atspi

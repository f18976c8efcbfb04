// Attributes of many elements read together (see atspi_batch.h), as the
// desktop interface's table.
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace desktop::atspi {

// Position, size, title and description of many elements, asked for all at
// once; none when `names` holds another attribute.
using AttributeTable = std::vector<std::vector<std::optional<AttributeValue>>>;
std::optional<AttributeTable> readAttributesTogether(
    const std::vector<AtspiAccessible*>& accessibles, const std::vector<std::string>& names);

}  // namespace desktop::atspi

// Attributes of many elements read together (see atspi_batch.h), as the
// desktop interface's table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "object_address.h"
#include "platform/desktop.h"

namespace desktop::atspi {

// Position, size, title, description, text, children, embedded objects,
// display and tag of many elements, asked for all at once; none when `names` holds
// another attribute.
using AttributeTable = std::vector<std::vector<std::optional<AttributeValue>>>;
// A missing object gives a row of none.
std::optional<AttributeTable> readAttributesTogether(
    const std::vector<std::optional<ObjectAddress>>& objects, const std::vector<std::string>& names);

}  // namespace desktop::atspi

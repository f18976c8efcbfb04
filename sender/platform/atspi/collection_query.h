// The fast search: one Collection query in the application instead of a
// walk over the whole tree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "object_address.h"
#include "platform/desktop.h"

namespace desktop::atspi {

// Every element under `root` (root included) whose "AXRole" is in `roles`,
// in the walk's pre-order, from one Collection query and reads of the few
// elements it finds; none when the roles or the application do not allow an
// exact answer that way.
std::optional<std::vector<UIElement>> collectByRolesFast(const ObjectAddress& root,
                                                         const std::vector<std::string>& roles);

}  // namespace desktop::atspi

// Finding objects without walking: an application's top-level object by its
// process, and the elements of given roles below a root in one Collection
// query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/bus.h"
#include "platform/desktop.h"

namespace desktop::atspi {

// The applications on the accessibility bus, as the registry lists them, and
// an application's accessible found by the process that runs it.
struct RegisteredApplication {
  ObjectAddress root;  // its top-level object
  int32_t pid = 0;     // 0 when the bus would not say
};

// Every application the registry lists, in its order, each with the process
// behind its connection (asked of the bus for all at once). At most
// kMaxApplications.
inline constexpr size_t kMaxApplications = 512;
std::vector<RegisteredApplication> registeredApplications();

// The top-level accessible of the application run by this process; null
// when it has none on the accessibility bus.
UIElement applicationOfProcess(int32_t pid);

// The fast search: one Collection query in the application instead of a
// walk over the whole tree.
// Every element under `root` (root included) whose "AXRole" is in `roles`,
// in the walk's pre-order, from one Collection query and reads of the few
// elements it finds; none when the roles or the application do not allow an
// exact answer that way.
std::optional<std::vector<UIElement>> collectByRolesFast(const ObjectAddress& root,
                                                         const std::vector<std::string>& roles);

}  // namespace desktop::atspi

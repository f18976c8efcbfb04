// The applications on the accessibility bus, as the registry lists them, and
// an application's accessible found by the process that runs it.
#pragma once

#include <cstdint>
#include <vector>

#include "object_address.h"
#include "platform/desktop.h"

namespace desktop::atspi {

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

}  // namespace desktop::atspi

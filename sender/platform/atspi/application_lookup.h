// An application's accessible found by the process that runs it.
#pragma once

#include <cstdint>

#include "platform/desktop.h"

namespace desktop::atspi {

// The top-level accessible of the application run by this process; null
// when it has none on the accessibility bus.
UIElement applicationOfProcess(int32_t pid);

}  // namespace desktop::atspi

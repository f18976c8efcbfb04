// The file name of a process's executable, one of the names a target's
// window is matched by on every session.
#pragma once

#include <cstdint>
#include <string>

namespace desktop {

// Basename of /proc/PID/exe, "" when unreadable.
std::string executableName(int32_t pid);

}  // namespace desktop

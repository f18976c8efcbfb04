// The applications on the accessibility bus and their windows' ACTIVE
// state: on Wayland the only view a client gets of other clients' windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop::wayland {

struct AccessibleApp {
  int32_t pid = 0;
  std::string name;  // the toolkit's program name
};

// Every application registered on the accessibility bus, in its order.
std::vector<AccessibleApp> accessibleApplications();

// Whether one of the process's top-level windows has the ACTIVE state
// (the compositor gave it the keyboard).
bool hasActiveWindow(int32_t pid);

// The process whose top-level window is active, or 0.
int32_t activeApplicationPid();

// Asks the application, through its toolkit, to present its first window.
// Compositors may refuse; the caller checks the ACTIVE state afterwards.
void requestPresentation(int32_t pid);

}  // namespace desktop::wayland

/*
 * Passes a process id on to the accessibility helpers, which look up active windows or request a
 * presentation.
 */
#include "toolkit_activation.h"

#include "accessible_apps.h"

namespace desktop::wayland {

bool ToolkitActivation::isActive(int32_t pid) { return hasActiveWindow(pid); }

int32_t ToolkitActivation::activeProcess() { return activeApplicationPid(); }

void ToolkitActivation::request(int32_t pid, const std::vector<std::string>& /*names*/) {
  requestPresentation(pid);
}

}  // namespace desktop::wayland

/*
 * Requests presentation only when the process has no active window yet, leaving existing focus
 * alone.
 */
#include "routes.h"

#include "platform/wayland/accessible_apps.h"

namespace desktop::wayland {

void ToolkitActivation::request(int32_t pid, const std::vector<std::string>& /*names*/) {
  if (!hasActiveWindow(pid)) requestPresentation(pid);
}

}  // namespace desktop::wayland

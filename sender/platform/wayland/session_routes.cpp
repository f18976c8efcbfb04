#include "session_routes.h"

#include "portal_key_route.h"
#include "toolkit_activation.h"

namespace desktop::wayland {

std::unique_ptr<WindowActivation> activationForSession() {
  return std::make_unique<ToolkitActivation>();
}

std::unique_ptr<KeyRoute> keyRouteForSession() { return std::make_unique<PortalKeyRoute>(); }

}  // namespace desktop::wayland

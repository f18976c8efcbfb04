#include "session_routes.h"

#include "kwin_window_activation.h"
#include "portal_key_route.h"

namespace desktop::wayland {

// KWin is asked for on the first activation only; a session without it
// answers at once and the toolkits' request follows.
std::unique_ptr<WindowActivation> activationForSession() {
  return std::make_unique<KWinWindowActivation>();
}

std::unique_ptr<KeyRoute> keyRouteForSession() { return std::make_unique<PortalKeyRoute>(); }

}  // namespace desktop::wayland

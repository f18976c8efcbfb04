// Which ways this Wayland session offers to activate a window and to post
// keys. A compositor with a route of its own (a shell extension, a window
// manager script) gets it here; the rest use the portal and the toolkits.
#pragma once

#include <memory>

#include "key_route.h"
#include "window_activation.h"

namespace desktop::wayland {

std::unique_ptr<WindowActivation> activationForSession();
std::unique_ptr<KeyRoute> keyRouteForSession();

}  // namespace desktop::wayland

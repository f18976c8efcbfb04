// Which desktop backend a run uses. On a Wayland session the Wayland backend
// is chosen; it still hands an XWayland target to the X11 backend.
#include <cstdlib>

#include "platform/linux/linux_desktop.h"
#include "platform/make_desktop.h"
#include "platform/wayland/wayland_desktop.h"

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::unique_ptr<desktop::Desktop> makeSystemDesktop() {
  if (!isSet("WAYLAND_DISPLAY")) return std::make_unique<desktop::linux_x11::LinuxDesktop>();
  std::unique_ptr<desktop::linux_x11::LinuxDesktop> xwayland;
  // XWayland's clipboard reaches native clients through the compositor,
  // which would give them STRING as text/plain.
  if (isSet("DISPLAY")) xwayland = std::make_unique<desktop::linux_x11::LinuxDesktop>(false);
  return std::make_unique<desktop::wayland::WaylandDesktop>(std::move(xwayland));
}

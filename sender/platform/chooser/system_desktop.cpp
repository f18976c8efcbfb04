// Which desktop backend a run uses: the X11 one on an X11 session; on a
// Wayland session the target chooser, which hands an XWayland target to the
// X11 backend and a native one to the Wayland backend.
#include <cstdlib>

#include "platform/make_desktop.h"
#include "target_chooser.h"

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::unique_ptr<desktop::Desktop> makeSystemDesktop() {
  if (!isSet("WAYLAND_DISPLAY")) return std::make_unique<desktop::x11::X11Desktop>();
  std::unique_ptr<desktop::x11::X11Desktop> xwayland;
  // XWayland's clipboard reaches native clients through the compositor,
  // which would give them STRING as text/plain.
  if (isSet("DISPLAY")) xwayland = std::make_unique<desktop::x11::X11Desktop>(false);
  return std::make_unique<desktop::chooser::TargetChooser>(
      std::move(xwayland), std::make_unique<desktop::wayland::WaylandDesktop>());
}

/*
 * Each request resets the stored reason and verdict, then lets either KWin or the inherited
 * toolkit path do the work.
 */
#include "kwin_window_activation.h"

#include "kwin_activation.h"
#include "platform/atspi/accessibility_bus.h"

namespace desktop::wayland {

KWinScripting* KWinWindowActivation::kwin() {
  if (!looked_) {
    // Set before the lookup, so a null result is remembered too and the bus is not searched again.
    looked_ = true;
    kwin_ = KWinScripting::find(atspi::sessionBusAddress());
  }
  return kwin_.get();
}

void KWinWindowActivation::request(int32_t pid, const std::vector<std::string>& names) {
  why_.clear();
  confirmed_ = true;
  if (KWinScripting* scripting = kwin()) {
    confirmed_ = activateThroughKWin(*scripting, names, pid, why_);
    return;
  }
  ToolkitActivation::request(pid, names);
}

std::string KWinWindowActivation::whyNotActive() const {
  return why_.empty() ? "" : "the target's window is not active: " + why_;
}

}  // namespace desktop::wayland

#include "portal_key_route.h"

#include <chrono>

#include "platform/wayland/session_bus.h"
#include "restore_token_file.h"

namespace desktop::wayland {

namespace {

// The user's first run waits for the approval dialog to be answered.
constexpr auto kApprovalPatience = std::chrono::seconds(90);

}  // namespace

bool PortalKeyRoute::open(std::string& why) {
  if (keyboard_) return true;
  std::string portalWhy;
  keyboard_ = PortalKeyboard::open(sessionBusAddress(), defaultRestoreTokenFile(),
                                   kApprovalPatience, portalWhy);
  if (!keyboard_) why = "no keyboard from the desktop's RemoteDesktop portal: " + portalWhy;
  return keyboard_ != nullptr;
}

bool PortalKeyRoute::keysym(uint32_t keysym, bool down, std::string& /*why: none to give*/) {
  return keyboard_ && keyboard_->keysym(keysym, down);
}

}  // namespace desktop::wayland

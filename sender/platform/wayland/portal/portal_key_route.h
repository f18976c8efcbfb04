// Keys through the desktop's RemoteDesktop portal (portal_keyboard.h).
#pragma once

#include <memory>

#include "platform/wayland/key_route.h"
#include "portal_keyboard.h"

namespace desktop::wayland {

class PortalKeyRoute : public KeyRoute {
 public:
  bool open(std::string& why) override;
  bool keysym(uint32_t keysym, bool down, std::string& why) override;

 private:
  std::unique_ptr<PortalKeyboard> keyboard_;
};

}  // namespace desktop::wayland

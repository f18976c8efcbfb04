// Which ways this Wayland session offers to activate a window and to post
// keys, chosen once, on first use: the sender's GNOME Shell extension when
// it answers this program (both at once); else keys through the desktop's
// RemoteDesktop portal, and activation through KWin's scripting on Plasma
// or the toolkits elsewhere.
#pragma once

#include <memory>
#include <string>

#include "platform/wayland/shell/shell_extension.h"
#include "routes.h"

namespace desktop::wayland {
class KWinActivation;
}

namespace desktop::wayland {

class SessionRoutes {
 public:
  KeyRoute& keys();
  WindowActivation& activation();
  // How keys would reach the target, for --check: the route's name first.
  std::string describeKeys();
  // Whether activation() also brings XWayland windows forward: GNOME Shell
  // is their window manager as well, so its extension reaches them.
  bool activatesXWaylandWindows();

 private:
  void choose();

  bool chosen_ = false;
  bool throughShell_ = false;
  ShellExtension::Presence shellPresence_ = ShellExtension::Presence::Absent;
  std::string shellWhy_;  // why the extension does not take this program
  std::unique_ptr<KeyRoute> keys_;
  std::unique_ptr<WindowActivation> activation_;
  KWinActivation* kwinActivation_ = nullptr;  // activation_ when KWin's, for describeKeys
};

}  // namespace desktop::wayland

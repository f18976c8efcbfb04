// The sender's desktop on a Wayland session: AT-SPI2 for the applications,
// their windows' state and their elements; the RemoteDesktop portal's
// keyboard for keys; XWayland's CLIPBOARD (bridged by the compositor) or the
// Wayland clipboard as the pasteboard. A target that is an XWayland window
// keeps the X11 backend for the whole run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/linux/atspi_desktop.h"
#include "platform/linux/linux_desktop.h"
#include "kwin_scripting.h"
#include "portal_keyboard.h"
#include "shell_extension.h"

namespace desktop::wayland {

class WaylandDesktop : public linux_x11::AtspiDesktop {
 public:
  // `xwayland`: the X11 backend on the session's XWayland, null without one.
  explicit WaylandDesktop(std::unique_ptr<linux_x11::LinuxDesktop> xwayland);
  ~WaylandDesktop() override;

  bool isProcessTrusted(bool prompt) override;
  std::vector<int32_t> runningApplications(const std::string& appId) override;
  std::optional<std::string> frontmostApplicationId() override;
  void activate(int32_t pid, unsigned options) override;
  UIElement applicationElement(int32_t pid) override;
  EventSource createEventSource(int stateId) override;
  bool postKey(const EventSource& source, int32_t pid, uint16_t keyCode, uint64_t flags,
               bool down) override;
  bool postMouse(const EventSource& source, int32_t pid, MouseEventType type,
                 Point at) override;
  std::optional<std::string> pasteboardString() override;
  void clearPasteboard() override;
  void setPasteboardString(const std::string& text) override;
  void beforeExit() override;
  std::string keyRoute() override;

 private:
  bool findShellExtension();
  bool press(uint32_t keysym, bool down);
  bool openKeyboard();
  KWinScripting* kwinScripting();
  bool waitActive(int32_t pid);
  void explainOnce(const std::string& why);

  std::unique_ptr<linux_x11::LinuxDesktop> x11_;
  bool targetOnX11_ = false;  // the run's target is an XWayland window
  bool accessibilityReady_ = false;
  std::string lastAskedId_;                 // the identifier last asked for
  std::vector<std::string> lastAskedNames_;  // its names (targetNames)
  std::unique_ptr<PortalKeyboard> keyboard_;
  bool keyboardTried_ = false;
  std::unique_ptr<ShellExtension> shell_;  // GNOME Shell's helper, when it answers us
  ShellExtension::Presence shellPresence_ = ShellExtension::Presence::Absent;
  std::string shellWhy_;
  std::string shellRefusal_;  // why the shell did not activate the target
  bool shellTried_ = false;
  std::unique_ptr<KWinScripting> kwin_;  // Plasma's way to bring a window forward
  bool kwinLooked_ = false;
  std::string kwinWhy_;  // why KWin's script did not bring the target forward
  bool explained_ = false;
};

}  // namespace desktop::wayland

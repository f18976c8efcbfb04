// The sender's desktop for a native Wayland target: AT-SPI2 for the
// applications and their elements, the session's key route and
// window activation (routes.h) as session_routes.h chooses them,
// the Wayland clipboard tools as the pasteboard. An XWayland target is the
// X11 backend's (the chooser decides), which may borrow this session's
// activation.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/atspi/atspi_desktop.h"
#include "platform/common/target_match.h"
#include "platform/desktop.h"
#include "session_routes.h"

namespace desktop::wayland {

class WaylandDesktop : public atspi::AtspiDesktop {
 public:
  WaylandDesktop();
  ~WaylandDesktop() override;

  bool isProcessTrusted() override;
  std::vector<int32_t> runningApplications(const std::string& appId) override;
  std::string whyRefused() override;
  std::optional<std::string> frontmostApplicationId() override;
  void activate(int32_t pid) override;
  bool createEventSource() override;
  bool postKey(int32_t pid, uint16_t keyCode, uint64_t flags, bool down) override;
  bool postMouse(int32_t pid, MouseEventType type, Point at) override;
  std::optional<std::string> pasteboardString() override;
  void clearPasteboard() override;
  void setPasteboardString(const std::string& text) override;
  std::string keyRoute() override;

  // Brings the XWayland window of `pid` carrying one of `names` forward
  // when this session's activation reaches XWayland windows (GNOME Shell's
  // extension), for the X11 backend: whether it holds the focus now, with
  // `why` the line telling the user why not. None when the activation does
  // not reach them.
  std::optional<bool> activateXWaylandWindow(int32_t pid, const std::vector<std::string>& names,
                                             std::string& why);

 private:
  std::string refusal_;  // what whyRefused says
  bool openKeys();
  bool press(uint32_t keysym, bool down);
  bool waitActive(int32_t pid);

  SessionRoutes routes_;  // how this session activates windows and posts keys
  bool keysOpen_ = false;
  bool keysTried_ = false;
  AskedTarget asked_;
};

}  // namespace desktop::wayland

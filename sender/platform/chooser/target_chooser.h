// The desktop of a Wayland session that may also run XWayland: each run's
// target is either an XWayland window (the X11 backend) or a native one (the
// Wayland backend, which this chooser is). Until the target is found the
// session's native side answers; once runningApplications has found it,
// targetDesktop hands the run to the one backend it lives on. The pasteboard
// is XWayland's CLIPBOARD where there is one, which the compositor carries
// over to native clients.
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace desktop::chooser {

class TargetChooser : public wayland::WaylandDesktop {
 public:
  // `xwayland`: the X11 backend on the session's XWayland, null without one.
  explicit TargetChooser(std::unique_ptr<x11::X11Desktop> xwayland);

  bool isProcessTrusted() override;
  std::vector<int32_t> runningApplications(const std::string& appId) override;
  Desktop& targetDesktop() override;
  std::optional<std::string> pasteboardString() override;
  void clearPasteboard() override;
  void setPasteboardString(const std::string& text) override;
  void beforeExit() override;

 private:
  std::unique_ptr<x11::X11Desktop> x11_;
  bool onX11_ = false;  // the last runningApplications found the target on XWayland
};

}  // namespace desktop::chooser

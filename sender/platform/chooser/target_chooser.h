// The desktop of a Wayland session that may also run XWayland: each run's
// target is either an XWayland window (the X11 backend) or a native one (the
// Wayland backend). Once the target is found, every call about it goes to
// that one backend; until then, to the Wayland one. The pasteboard is
// XWayland's CLIPBOARD where there is one, which the compositor carries over
// to native clients.
#pragma once

#include <memory>

#include "platform/desktop.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/x11/x11_desktop.h"

namespace desktop::chooser {

class TargetChooser : public Desktop {
 public:
  // `xwayland`: the X11 backend on the session's XWayland, null without one.
  TargetChooser(std::unique_ptr<x11::X11Desktop> xwayland,
                std::unique_ptr<wayland::WaylandDesktop> native);

  bool isProcessTrusted(bool prompt) override;
  std::string whyRefused() override;
  std::vector<int32_t> runningApplications(const std::string& appId) override;
  std::optional<std::string> frontmostApplicationId() override;
  void activate(int32_t pid, unsigned options) override;
  UIElement applicationElement(int32_t pid) override;
  TreeState treeState(const UIElement& app) override;
  std::optional<bool> sessionAccessibilityOn() override;
  std::optional<AttributeValue> copyAttribute(const UIElement& element,
                                              const std::string& name) override;
  std::vector<std::vector<std::optional<AttributeValue>>> copyAttributes(
      const std::vector<UIElement>& elements, const std::vector<std::string>& names) override;
  bool sameElement(const UIElement& a, const UIElement& b) override;
  bool setAttribute(const UIElement& element, const std::string& name,
                    const AttributeValue& value) override;
  void performAction(const UIElement& element, const std::string& action) override;
  std::optional<std::vector<UIElement>> collectByRoles(
      const UIElement& root, const std::vector<std::string>& roles) override;
  EventSource createEventSource(int stateId) override;
  bool postKey(const EventSource& source, int32_t pid, uint16_t keyCode, uint64_t flags,
               bool down) override;
  bool postMouse(const EventSource& source, int32_t pid, MouseEventType type,
                 Point at) override;
  std::optional<std::string> pasteboardString() override;
  void clearPasteboard() override;
  void setPasteboardString(const std::string& text) override;
  void sleepFor(std::chrono::microseconds duration) override;
  std::chrono::steady_clock::time_point now() override;
  void beforeExit() override;
  std::string keyRoute() override;

 private:
  std::unique_ptr<x11::X11Desktop> x11_;
  std::unique_ptr<wayland::WaylandDesktop> wayland_;
  Desktop* target_;  // the backend this run's target lives on
};

}  // namespace desktop::chooser

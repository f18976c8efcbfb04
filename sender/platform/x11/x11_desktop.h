// The sender's desktop on an X11 session (or for an XWayland target): AT-SPI2
// for the accessibility tree, X11 (EWMH, XTest) for the applications'
// windows and input, the CLIPBOARD selection as the pasteboard.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard.h"
#include "platform/atspi/atspi_desktop.h"
#include "platform/common/asked_target.h"
#include "platform/desktop.h"

namespace desktop::x11 {

class X11Desktop : public atspi::AtspiDesktop {
 public:
  // `latin1Clipboard`: the clipboard also offers STRING (see ClipboardOwner).
  explicit X11Desktop(bool latin1Clipboard = true);
  ~X11Desktop() override;

  bool isProcessTrusted(bool prompt) override;
  std::vector<int32_t> runningApplications(const std::string& appId) override;
  std::string whyRefused() override;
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
  std::string keyRoute() override { return "X11 (XTest, to the active window)"; }

 private:
  std::string refusal_;  // what whyRefused says
  bool connect();
  std::optional<Window> windowOf(int32_t pid);
  bool isInFront(int32_t pid);
  bool bringToFront(int32_t pid);

  const bool latin1Clipboard_;
  Display* display_ = nullptr;
  bool accessibilityReady_ = false;
  AskedTarget asked_;
  std::unique_ptr<Clipboard> clipboard_;
};

}  // namespace desktop::x11

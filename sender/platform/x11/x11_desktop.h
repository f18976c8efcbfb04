// The sender's desktop on an X11 session (or for an XWayland target): AT-SPI2
// for the accessibility tree, X11 (EWMH, XTest) for the applications'
// windows and input, the CLIPBOARD selection as the pasteboard.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard.h"
#include "platform/atspi/atspi_desktop.h"
#include "platform/common/target_match.h"
#include "platform/desktop.h"

namespace desktop::x11 {

class X11Desktop : public atspi::AtspiDesktop {
 public:
  // `latin1Clipboard`: the clipboard also offers STRING (see ClipboardOwner).
  explicit X11Desktop(bool latin1Clipboard = true);
  ~X11Desktop() override;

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
  void beforeExit() override;
  std::string keyRoute() override { return "X11 (XTest, to the active window)"; }

  // A way the session lends to bring an XWayland window forward (GNOME
  // Shell's extension: the shell is also XWayland's window manager, keeps a
  // window behind a native one from another program's plain request, and
  // alone knows when its lock screen or overview holds the keyboard, which
  // X11 does not show). It answers none when the session has no such way,
  // and the window manager is asked as on X11; else whether the window holds
  // the focus now, with `why` set to the line telling the user why not.
  // Asked before every key, so its word counts at the moment of the key.
  using LentActivation = std::function<std::optional<bool>(
      int32_t pid, const std::vector<std::string>& names, std::string& why)>;
  void lendActivation(LentActivation lent) { lent_ = std::move(lent); }
  // The session's other pasteboard, read when the CLIPBOARD holds no text.
  using LentPasteboard = std::function<std::optional<std::string>()>;
  void lendPasteboard(LentPasteboard lent) { lentPasteboard_ = std::move(lent); }

 private:
  std::string refusal_;  // what whyRefused says
  bool connect();
  std::optional<Window> windowOf(int32_t pid);
  bool isInFront(int32_t pid);
  bool bringToFront(int32_t pid);

  const bool latin1Clipboard_;
  Display* display_ = nullptr;
  bool xtestReady_ = false;  // createEventSource found XTest
  AskedTarget asked_;
  std::unique_ptr<Clipboard> clipboard_;
  LentActivation lent_;            // set by the chooser on a Wayland session
  LentPasteboard lentPasteboard_;  // likewise
  std::string whyBehind_;          // the lent way's word on the last request
};

}  // namespace desktop::x11

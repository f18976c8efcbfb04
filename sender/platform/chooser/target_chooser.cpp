// Which desktop backend a run uses: the X11 one on an X11 session; on a
// Wayland session the target chooser, which hands an XWayland target to the
// X11 backend and keeps a native one on the Wayland side.
#include "target_chooser.h"

#include <cstdlib>

namespace desktop::chooser {

TargetChooser::TargetChooser(std::unique_ptr<x11::X11Desktop> xwayland)
    : x11_(std::move(xwayland)) {
  if (!x11_) return;
  // Where the Wayland side's activation reaches XWayland windows too (GNOME
  // Shell), an XWayland target is brought forward that way: the shell, as
  // XWayland's window manager, keeps a window behind a native one from a
  // plain X11 request.
  x11_->lendActivation(
      [this](int32_t pid, const std::vector<std::string>& names, std::string& why) {
        return activateXWaylandWindow(pid, names, why);
      });
  // An empty XWayland clipboard leaves the native one to read.
  x11_->lendPasteboard([this] { return WaylandDesktop::pasteboardString(); });
}

bool TargetChooser::isProcessTrusted() {
  if (x11_ && x11_->isProcessTrusted()) {
    WaylandDesktop::isProcessTrusted();  // the same bus, already known to answer
    return true;
  }
  return WaylandDesktop::isProcessTrusted();
}

// Until a target is found the native side speaks for the session: it holds
// the accessibility check and, when neither side has the target, the names
// looked for (whyRefused).
std::vector<int32_t> TargetChooser::runningApplications(const std::string& appId) {
  onX11_ = false;
  if (x11_) {
    auto onX11 = x11_->runningApplications(appId);
    if (!onX11.empty()) {
      onX11_ = true;
      return onX11;
    }
  }
  return WaylandDesktop::runningApplications(appId);
}

Desktop& TargetChooser::targetDesktop() {
  if (onX11_) return *x11_;
  return *this;
}

std::optional<std::string> TargetChooser::pasteboardString() {
  if (x11_) return x11_->pasteboardString();
  return WaylandDesktop::pasteboardString();
}

void TargetChooser::clearPasteboard() {
  if (x11_) x11_->clearPasteboard();
}

void TargetChooser::setPasteboardString(const std::string& text) {
  if (x11_) return x11_->setPasteboardString(text);
  WaylandDesktop::setPasteboardString(text);
}

void TargetChooser::beforeExit() {
  if (x11_) x11_->beforeExit();
}

}  // namespace desktop::chooser

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

std::unique_ptr<desktop::Desktop> makeSystemDesktop() {
  if (!isSet("WAYLAND_DISPLAY")) return std::make_unique<desktop::x11::X11Desktop>();
  std::unique_ptr<desktop::x11::X11Desktop> xwayland;
  // XWayland's clipboard reaches native clients through the compositor,
  // which would give them STRING as text/plain.
  if (isSet("DISPLAY")) xwayland = std::make_unique<desktop::x11::X11Desktop>(false);
  return std::make_unique<desktop::chooser::TargetChooser>(std::move(xwayland));
}

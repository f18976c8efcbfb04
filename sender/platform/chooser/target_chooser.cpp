#include "target_chooser.h"

namespace desktop::chooser {

TargetChooser::TargetChooser(std::unique_ptr<x11::X11Desktop> xwayland,
                             std::unique_ptr<wayland::WaylandDesktop> native)
    : x11_(std::move(xwayland)), wayland_(std::move(native)), target_(wayland_.get()) {
  // Where the Wayland side's activation reaches XWayland windows too (GNOME
  // Shell), an XWayland target is brought forward that way: the shell, as
  // XWayland's window manager, keeps a window behind a native one from a
  // plain X11 request.
  if (x11_) {
    x11_->lendActivation([native = wayland_.get()](
                             int32_t pid, const std::vector<std::string>& names, std::string& why) {
      return native->activateXWaylandWindow(pid, names, why);
    });
  }
}

bool TargetChooser::isProcessTrusted(bool prompt) {
  if (x11_ && x11_->isProcessTrusted(prompt)) {
    wayland_->isProcessTrusted(prompt);  // the same bus, already known to answer
    return true;
  }
  return wayland_->isProcessTrusted(prompt);
}

// The native side speaks for the session: it holds the accessibility check
// and, when neither side has the target, the names looked for.
std::string TargetChooser::whyRefused() {
  if (target_ == x11_.get()) return x11_->whyRefused();
  return wayland_->whyRefused();
}

std::vector<int32_t> TargetChooser::runningApplications(const std::string& appId) {
  if (x11_) {
    auto onX11 = x11_->runningApplications(appId);
    if (!onX11.empty()) {
      target_ = x11_.get();
      return onX11;
    }
  }
  target_ = wayland_.get();
  return wayland_->runningApplications(appId);
}

std::optional<std::string> TargetChooser::frontmostApplicationId() {
  return target_->frontmostApplicationId();
}

void TargetChooser::activate(int32_t pid, unsigned options) { target_->activate(pid, options); }

UIElement TargetChooser::applicationElement(int32_t pid) {
  return target_->applicationElement(pid);
}

TreeState TargetChooser::treeState(const UIElement& app) { return target_->treeState(app); }

std::optional<bool> TargetChooser::sessionAccessibilityOn() {
  return target_->sessionAccessibilityOn();
}

std::optional<AttributeValue> TargetChooser::copyAttribute(const UIElement& element,
                                                           const std::string& name) {
  return target_->copyAttribute(element, name);
}

std::vector<std::vector<std::optional<AttributeValue>>> TargetChooser::copyAttributes(
    const std::vector<UIElement>& elements, const std::vector<std::string>& names) {
  return target_->copyAttributes(elements, names);
}

bool TargetChooser::sameElement(const UIElement& a, const UIElement& b) {
  return target_->sameElement(a, b);
}

bool TargetChooser::setAttribute(const UIElement& element, const std::string& name,
                                 const AttributeValue& value) {
  return target_->setAttribute(element, name, value);
}

void TargetChooser::performAction(const UIElement& element, const std::string& action) {
  target_->performAction(element, action);
}

std::optional<std::vector<UIElement>> TargetChooser::collectByRoles(
    const UIElement& root, const std::vector<std::string>& roles) {
  return target_->collectByRoles(root, roles);
}

EventSource TargetChooser::createEventSource(int stateId) {
  return target_->createEventSource(stateId);
}

bool TargetChooser::postKey(const EventSource& source, int32_t pid, uint16_t keyCode,
                            uint64_t flags, bool down) {
  return target_->postKey(source, pid, keyCode, flags, down);
}

bool TargetChooser::postMouse(const EventSource& source, int32_t pid, MouseEventType type,
                              Point at) {
  return target_->postMouse(source, pid, type, at);
}

std::optional<std::string> TargetChooser::pasteboardString() {
  if (x11_) {
    if (auto text = x11_->pasteboardString(); text && !text->empty()) return text;
  }
  return wayland_->pasteboardString();
}

void TargetChooser::clearPasteboard() {
  if (x11_) x11_->clearPasteboard();
}

void TargetChooser::setPasteboardString(const std::string& text) {
  if (x11_) return x11_->setPasteboardString(text);
  wayland_->setPasteboardString(text);
}

void TargetChooser::sleepFor(std::chrono::microseconds duration) { target_->sleepFor(duration); }

std::chrono::steady_clock::time_point TargetChooser::now() { return target_->now(); }

std::string TargetChooser::keyRoute() { return target_->keyRoute(); }

void TargetChooser::beforeExit() {
  if (x11_) x11_->beforeExit();
}

}  // namespace desktop::chooser

#include "wayland_desktop.h"

#include <thread>

#include "accessible_apps.h"
#include "platform/atspi/bus.h"
#include "platform/common/keysyms.h"
#include "platform/common/target_match.h"
#include "wayland_clipboard.h"

namespace desktop::wayland {

namespace {

// How long the target may take to become active before a key is withheld.
constexpr auto kFrontPatience = std::chrono::milliseconds(1000);
constexpr auto kFrontPoll = std::chrono::milliseconds(20);
constexpr auto kClipboardToolPatience = std::chrono::milliseconds(2000);
constexpr uint32_t kControlKeysym = 0xffe3;  // Control_L

// What AT-SPI and /proc tell of an application. Wayland shows no window
// class; the toolkit's program name, which X11 toolkits also give as the
// WM_CLASS instance, stands in for it.
WindowFacts factsOf(const AccessibleApp& app) {
  WindowFacts facts;
  facts.wmInstance = app.name;
  facts.executable = executableName(app.pid);
  return facts;
}

}  // namespace

WaylandDesktop::WaylandDesktop() = default;

WaylandDesktop::~WaylandDesktop() = default;

bool WaylandDesktop::isProcessTrusted() {
  if (!accessibilityReady_) accessibilityReady_ = atspi::accessibilityReady();
  refusal_ = accessibilityReady_ ? "" : atspi::accessibilityRefusal();
  return accessibilityReady_;
}

std::string WaylandDesktop::whyRefused() { return refusal_; }

std::vector<int32_t> WaylandDesktop::runningApplications(const std::string& appId) {
  if (!accessibilityReady_) return {};
  const auto apps = accessibleApplications();
  std::vector<WindowFacts> facts;
  std::vector<int32_t> owners;
  for (const auto& app : apps) {
    facts.push_back(factsOf(app));
    owners.push_back(app.pid);
  }
  auto pids = asked_.matchingProcesses(appId, facts, owners);
  refusal_.clear();
  if (pids.empty()) {
    // An application that started with accessibility off is on no bus, but
    // the compositor sees its window: the run goes on as on X11, where the
    // window is found and its missing tree explained.
    if (const auto owner = routes_.activation().windowOwner(asked_.names())) return {*owner};
    refusal_ = "no application on the accessibility bus carries any of the names";
    const auto& names = asked_.names();
    for (size_t i = 0; i < names.size(); ++i) refusal_ += (i ? ", " : " ") + names[i];
  }
  return pids;
}

std::optional<std::string> WaylandDesktop::frontmostApplicationId() {
  if (!accessibilityReady_) return std::nullopt;
  const int32_t pid = activeApplicationPid();
  if (pid == 0) return std::nullopt;
  for (const auto& app : accessibleApplications()) {
    if (app.pid == pid) return asked_.frontmostName(factsOf(app), app.name);
  }
  return std::nullopt;
}

bool WaylandDesktop::openKeys() {
  if (keysOpen_) return true;
  if (keysTried_) return false;
  keysTried_ = true;
  std::string why;
  keysOpen_ = routes_.keys().open(why);
  if (!keysOpen_) explainOnce(why);
  return keysOpen_;
}

void WaylandDesktop::activate(int32_t pid) {
  // The key route comes first: the portal's approval dialog takes the front
  // for a moment, and a window can only be active on a seat with a keyboard.
  openKeys();
  routes_.activation().request(pid, asked_.names());
}

bool WaylandDesktop::waitActive(int32_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kFrontPatience;
  for (;;) {
    if (hasActiveWindow(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kFrontPoll);
  }
}

bool WaylandDesktop::createEventSource() { return openKeys(); }

bool WaylandDesktop::postKey(int32_t pid, uint16_t keyCode, uint64_t flags, bool down) {
  const auto keysym = keysymForKeyCode(keyCode);
  if (!keysOpen_ || !keysym) return false;
  const bool control = wantsControl(flags);
  const bool inFront = routes_.activation().confirmed() && waitActive(pid);
  if (down) {
    // Never type into another application: Wayland lets no client raise a
    // window, so a target left behind another stays there; and an
    // application the compositor did not vouch for may be one that only
    // calls itself by the target's name.
    if (!inFront) {
      const std::string why = routes_.activation().whyNotActive();
      explainOnce(!why.empty()
                      ? why
                      : "the target's window is not active and this Wayland session lets no "
                        "other program bring it to the front; click it once and run again");
      return false;
    }
    if (control && !press(kControlKeysym, true)) return false;
    return press(static_cast<uint32_t>(*keysym), true);
  }
  // Releases always go out, so nothing stays held whoever is in front now.
  bool released = press(static_cast<uint32_t>(*keysym), false);
  if (control) released = press(kControlKeysym, false) && released;
  return released && inFront;
}

bool WaylandDesktop::press(uint32_t keysym, bool down) {
  std::string why;
  if (routes_.keys().keysym(keysym, down, why)) return true;
  if (!why.empty()) explainOnce(why);
  return false;
}

std::string WaylandDesktop::keyRoute() { return routes_.describeKeys(); }

std::optional<bool> WaylandDesktop::activateXWaylandWindow(int32_t pid,
                                                           const std::vector<std::string>& names,
                                                           std::string& why) {
  if (!routes_.activatesXWaylandWindows()) return std::nullopt;
  WindowActivation& activation = routes_.activation();
  activation.request(pid, names);
  if (activation.confirmed()) return true;
  why = activation.whyNotActive();
  return false;
}

bool WaylandDesktop::postMouse(int32_t /*pid*/, MouseEventType /*type*/, Point /*at*/) {
  // The portal's pointer takes screen positions only within a screen cast
  // stream, which this keyboard-only session does not have.
  return false;
}

std::optional<std::string> WaylandDesktop::pasteboardString() {
  return readWaylandClipboard(kClipboardToolPatience);
}

void WaylandDesktop::clearPasteboard() {}

void WaylandDesktop::setPasteboardString(const std::string& text) {
  // wl-copy is the way only without XWayland (the chooser prefers XWayland's
  // CLIPBOARD): on GNOME it borrows the keyboard focus for a moment with a
  // window of its own.
  writeWaylandClipboard(text, kClipboardToolPatience);
}

}  // namespace desktop::wayland

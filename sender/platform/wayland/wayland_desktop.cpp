#include "wayland_desktop.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "accessible_apps.h"
#include "kwin_activation.h"
#include "platform/linux/accessibility_bus.h"
#include "platform/linux/atspi_elements.h"
#include "platform/linux/key_mapping.h"
#include "platform/linux/windows.h"
#include "platform/target_match.h"
#include "restore_token_file.h"
#include "wayland_clipboard.h"

namespace desktop::wayland {

namespace {

// A missing accessibility bus answers at once with an error; this wait only
// matters for a bus that is alive but slow (a loaded desktop), which must not
// read as "not trusted".
constexpr auto kBusPatience = std::chrono::seconds(2);
// The user's first run waits for the approval dialog to be answered.
constexpr auto kApprovalPatience = std::chrono::seconds(90);
// How long the target may take to become active before a key is withheld.
constexpr auto kFrontPatience = std::chrono::milliseconds(1000);
constexpr auto kFrontPoll = std::chrono::milliseconds(20);
constexpr auto kClipboardToolPatience = std::chrono::milliseconds(2000);
constexpr uint32_t kControlKeysym = 0xffe3;  // Control_L

class PortalSource : public EventSourceRef {};

bool onGnome() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop && std::string(desktop).find("GNOME") != std::string::npos;
}

// What AT-SPI and /proc tell of an application. Wayland shows no window
// class; the toolkit's program name, which X11 toolkits also give as the
// WM_CLASS instance, stands in for it.
WindowFacts factsOf(const AccessibleApp& app) {
  WindowFacts facts;
  facts.wmInstance = app.name;
  facts.executable = linux_x11::executableName(app.pid);
  return facts;
}

}  // namespace

WaylandDesktop::WaylandDesktop(std::unique_ptr<linux_x11::LinuxDesktop> xwayland)
    : x11_(std::move(xwayland)) {}

WaylandDesktop::~WaylandDesktop() = default;

void WaylandDesktop::explainOnce(const std::string& why) {
  if (explained_) return;
  explained_ = true;
  std::cerr << "mirvane-send: " << why << '\n';
}

bool WaylandDesktop::isProcessTrusted(bool prompt) {
  if (accessibilityReady_) return true;
  // The X11 side asks the bus first (libatspi would abort without one).
  if (x11_ && x11_->isProcessTrusted(prompt)) {
    accessibilityReady_ = true;
    return true;
  }
  if (!linux_x11::accessibilityBusAnswers(kBusPatience)) return false;
  if (atspi_init() > 1) return false;
  accessibilityReady_ = true;
  return true;
}

std::vector<int32_t> WaylandDesktop::runningApplications(const std::string& appId) {
  if (x11_) {
    auto onX11 = x11_->runningApplications(appId);
    if (!onX11.empty()) {
      targetOnX11_ = true;
      return onX11;
    }
  }
  targetOnX11_ = false;
  std::vector<int32_t> pids;
  if (!accessibilityReady_) return pids;
  if (appId != lastAskedId_ || lastAskedNames_.empty()) lastAskedNames_ = targetNames(appId);
  lastAskedId_ = appId;
  const auto apps = accessibleApplications();
  std::vector<WindowFacts> facts;
  for (const auto& app : apps) facts.push_back(factsOf(app));
  for (size_t index : matchingWindows(lastAskedNames_, facts)) {
    if (std::find(pids.begin(), pids.end(), apps[index].pid) == pids.end()) {
      pids.push_back(apps[index].pid);
    }
  }
  return pids;
}

std::optional<std::string> WaylandDesktop::frontmostApplicationId() {
  if (targetOnX11_) return x11_->frontmostApplicationId();
  if (!accessibilityReady_) return std::nullopt;
  const int32_t pid = activeApplicationPid();
  if (pid == 0) return std::nullopt;
  for (const auto& app : accessibleApplications()) {
    if (app.pid != pid) continue;
    // The target, under whichever of its names it matched, is named as it
    // was asked for, so the caller recognises it in front.
    if (!lastAskedId_.empty() && matchRank(lastAskedNames_, factsOf(app))) return lastAskedId_;
    if (app.name.empty()) return std::nullopt;
    return app.name;
  }
  return std::nullopt;
}

bool WaylandDesktop::findShellExtension() {
  if (!shellTried_) {
    shellTried_ = true;
    shell_ = ShellExtension::find(linux_x11::sessionBusAddress(), shellPresence_, shellWhy_);
  }
  return shell_ != nullptr;
}

bool WaylandDesktop::openKeyboard() {
  if (keyboard_ || findShellExtension()) return true;
  if (keyboardTried_) return false;
  keyboardTried_ = true;
  std::string why;
  keyboard_ = PortalKeyboard::open(linux_x11::sessionBusAddress(), defaultRestoreTokenFile(),
                                   kApprovalPatience, why);
  if (!keyboard_) explainOnce("no keyboard from the desktop's RemoteDesktop portal: " + why);
  return keyboard_ != nullptr;
}

void WaylandDesktop::activate(int32_t pid, unsigned options) {
  if (targetOnX11_) return x11_->activate(pid, options);
  // The portal's keyboard comes first: its approval dialog takes the front
  // for a moment, and a window can only be active on a seat with a keyboard.
  openKeyboard();
  // Always through the shell when it helps: a window that is active behind
  // the overview still has no keyboard until the overview is gone.
  if (shell_) {
    std::string why;
    if (!shell_->activate(lastAskedNames_, pid, kFrontPatience, why)) shellRefusal_ = why;
    return;
  }
  if (hasActiveWindow(pid)) return;
  if (KWinScripting* kwin = kwinScripting()) {
    if (activateThroughKWin(*kwin, lastAskedNames_, pid, kwinWhy_)) return;
  }
  requestPresentation(pid);
}

KWinScripting* WaylandDesktop::kwinScripting() {
  if (!kwinLooked_) {
    kwinLooked_ = true;
    kwin_ = KWinScripting::find(linux_x11::sessionBusAddress());
  }
  return kwin_.get();
}

bool WaylandDesktop::waitActive(int32_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kFrontPatience;
  for (;;) {
    if (hasActiveWindow(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kFrontPoll);
  }
}

UIElement WaylandDesktop::applicationElement(int32_t pid) {
  if (!accessibilityReady_) return nullptr;
  return linux_x11::applicationOfProcess(pid);
}

EventSource WaylandDesktop::createEventSource(int stateId) {
  if (targetOnX11_) return x11_->createEventSource(stateId);
  if (!openKeyboard()) return nullptr;
  return std::make_shared<PortalSource>();
}

bool WaylandDesktop::postKey(const EventSource& source, int32_t pid, uint16_t keyCode,
                             uint64_t flags, bool down) {
  if (targetOnX11_) return x11_->postKey(source, pid, keyCode, flags, down);
  const auto keysym = linux_x11::keysymForKeyCode(keyCode);
  if (!source || (!keyboard_ && !shell_) || !keysym) return false;
  const bool control = linux_x11::wantsControl(flags);
  const bool inFront = waitActive(pid);
  if (down) {
    // Never type into another application: Wayland lets no client raise a
    // window, so a target left behind another stays there.
    if (!inFront && shell_) {
      explainOnce("the target's window is not active; GNOME Shell answered: " +
                  (shellRefusal_.empty() ? "focused" : shellRefusal_));
      return false;
    }
    if (!inFront) {
      explainOnce(kwinWhy_.empty()
                      ? "the target's window is not active and this Wayland session lets no "
                        "other program bring it to the front; click it once and run again"
                      : "the target's window is not active: " + kwinWhy_);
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
  if (!shell_) return keyboard_->keysym(keysym, down);
  std::string why;
  if (shell_->keysym(keysym, down, why)) return true;
  explainOnce("GNOME Shell refused the key: " + why);
  return false;
}

std::string WaylandDesktop::keyRoute() {
  if (targetOnX11_) return x11_->keyRoute();
  if (findShellExtension()) return "extension (GNOME Shell, " + std::string(kShellExtensionUuid) + ")";
  if (kwinScripting()) {
    return "portal (the desktop's RemoteDesktop portal), with KWin's scripting to bring the "
           "target's window forward";
  }
  std::string note = "portal (the desktop's RemoteDesktop portal; it may ask on every run that types)";
  if (shellPresence_ == ShellExtension::Presence::Refuses) {
    note += "; the GNOME Shell extension " + std::string(kShellExtensionUuid) +
            " runs but refuses this program: " + shellWhy_;
  } else if (onGnome()) {
    note += "; on GNOME, enable the extension once (gnome-extensions enable " +
            std::string(kShellExtensionUuid) + ") and log out and in again";
  }
  return note;
}

bool WaylandDesktop::postMouse(const EventSource& source, int32_t pid, MouseEventType type,
                               Point at) {
  if (targetOnX11_) return x11_->postMouse(source, pid, type, at);
  // The portal's pointer takes screen positions only within a screen cast
  // stream, which this keyboard-only session does not have.
  return false;
}

std::optional<std::string> WaylandDesktop::pasteboardString() {
  if (x11_) {
    if (auto text = x11_->pasteboardString(); text && !text->empty()) return text;
  }
  return readWaylandClipboard(kClipboardToolPatience);
}

void WaylandDesktop::clearPasteboard() {
  if (x11_) x11_->clearPasteboard();
}

void WaylandDesktop::setPasteboardString(const std::string& text) {
  // The compositor carries XWayland's CLIPBOARD over to native clients.
  // wl-copy is the way only without XWayland: on GNOME it borrows the
  // keyboard focus for a moment with a window of its own.
  if (x11_) {
    x11_->setPasteboardString(text);
    return;
  }
  writeWaylandClipboard(text, kClipboardToolPatience);
}

void WaylandDesktop::beforeExit() {
  if (x11_) x11_->beforeExit();
}

}  // namespace desktop::wayland

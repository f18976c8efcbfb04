#include "x11_desktop.h"

#include <cstdlib>
#include <thread>

#include "platform/atspi/bus.h"
#include "windows.h"
#include "x_events.h"

namespace desktop::x11 {

namespace {

// How long a target may take to come to the front before an event is
// withheld from it.
constexpr auto kFrontPatience = std::chrono::milliseconds(500);
constexpr auto kFrontPoll = std::chrono::milliseconds(10);

}  // namespace

X11Desktop::X11Desktop(bool latin1Clipboard) : latin1Clipboard_(latin1Clipboard) {
  // The clipboard's owner thread has a connection of its own.
  XInitThreads();
}

X11Desktop::~X11Desktop() {
  clipboard_.reset();
  if (display_) XCloseDisplay(display_);
}

bool X11Desktop::connect() {
  if (display_) return true;
  display_ = XOpenDisplay(nullptr);
  if (!display_) return false;
  installXErrorHandler();
  clipboard_ = std::make_unique<Clipboard>(display_, DisplayString(display_), latin1Clipboard_);
  return true;
}

namespace {

std::string noDisplayReason() {
  const char* display = std::getenv("DISPLAY");
  // Only a session without WAYLAND_DISPLAY comes here with DISPLAY unset.
  if (!display || !*display) {
    return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it inside a desktop "
           "session)";
  }
  return std::string("no X display: cannot open DISPLAY=") + display;
}

std::string namesLookedFor(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace

bool X11Desktop::isProcessTrusted() {
  if (accessibilityReady_) return true;
  // The display first: without one there is no session, and the missing
  // accessibility bus is only a consequence.
  if (!connect()) {
    refusal_ = noDisplayReason();
    return false;
  }
  if (!atspi::accessibilityReady()) {
    refusal_ = atspi::accessibilityRefusal();
    return false;
  }
  accessibilityReady_ = true;
  refusal_.clear();
  return true;
}

std::string X11Desktop::whyRefused() { return refusal_; }

std::vector<int32_t> X11Desktop::runningApplications(const std::string& appId) {
  if (!connect()) {
    refusal_ = noDisplayReason();
    return {};
  }
  std::vector<int32_t> windowPids;
  std::vector<WindowFacts> windows;
  for (Window window : clientWindows(display_)) {
    const auto pid = windowPid(display_, window);
    if (!pid) continue;
    windowPids.push_back(*pid);
    windows.push_back(windowFacts(display_, window, *pid));
  }
  auto pids = asked_.matchingProcesses(appId, windows, windowPids);
  refusal_ =
      pids.empty() ? "no window carries any of the names " + namesLookedFor(asked_.names()) : "";
  return pids;
}

std::optional<std::string> X11Desktop::frontmostApplicationId() {
  if (!connect()) return std::nullopt;
  const auto active = activeWindow(display_);
  if (!active) return std::nullopt;
  const auto pid = windowPid(display_, *active);
  if (!pid) return std::nullopt;
  const WindowFacts facts = windowFacts(display_, *active, *pid);
  return asked_.frontmostName(facts, facts.wmClass);
}

std::optional<Window> X11Desktop::windowOf(int32_t pid) {
  for (Window window : clientWindows(display_)) {
    if (windowPid(display_, window) == pid) return window;
  }
  return std::nullopt;
}

void X11Desktop::activate(int32_t pid) {
  if (!connect()) return;
  const auto window = windowOf(pid);
  if (!window) return;
  whyBehind_.clear();
  if (!lent_ || !lent_(pid, asked_.names(), whyBehind_)) requestActivation(display_, *window);
}

bool X11Desktop::isInFront(int32_t pid) {
  const auto active = activeWindow(display_);
  return active && windowPid(display_, *active) == pid;
}

bool X11Desktop::bringToFront(int32_t pid) {
  whyBehind_.clear();
  const std::optional<bool> lent = lent_ ? lent_(pid, asked_.names(), whyBehind_) : std::nullopt;
  if (lent == false) return false;
  if (isInFront(pid)) return true;
  const auto window = windowOf(pid);
  if (!window) return false;
  if (!lent) requestActivation(display_, *window);
  const auto deadline = std::chrono::steady_clock::now() + kFrontPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kFrontPoll);
    if (isInFront(pid)) return true;
  }
  return false;
}

bool X11Desktop::createEventSource() {
  xtestReady_ = connect() && xtestAvailable(display_);
  return xtestReady_;
}

bool X11Desktop::postKey(int32_t pid, uint16_t keyCode, uint64_t flags, bool down) {
  if (!xtestReady_) return false;
  if (!down) {
    // A release goes out at once, so no key or Control stays held down
    // whoever is in front now, also while an application busy with a large
    // text keeps the server slow to answer whether the target is in front
    // (seconds, measured). A release the target missed still fails.
    return postXTestKey(display_, keyCode, flags, false) && isInFront(pid);
  }
  // Never type into another application.
  if (!bringToFront(pid)) {
    explainOnce(!whyBehind_.empty() ? whyBehind_
                                    : "the target's window is not active: the window manager "
                                      "did not bring it to the front");
    return false;
  }
  return postXTestKey(display_, keyCode, flags, true);
}

bool X11Desktop::postMouse(int32_t pid, MouseEventType type, Point at) {
  if (!xtestReady_) return false;
  const bool down = type == MouseEventType::LeftDown;
  const bool inFront = bringToFront(pid);
  if (down) return inFront && postXTestLeftButton(display_, true, at.x, at.y);
  return postXTestLeftButton(display_, false, at.x, at.y) && inFront;
}

std::optional<std::string> X11Desktop::pasteboardString() {
  std::optional<std::string> text;
  if (connect()) text = clipboard_->readText();
  if ((!text || text->empty()) && lentPasteboard_) return lentPasteboard_();
  return text;
}

void X11Desktop::clearPasteboard() {
  if (connect()) clipboard_->clear();
}

void X11Desktop::setPasteboardString(const std::string& text) {
  if (connect()) clipboard_->writeText(text);
}

void X11Desktop::beforeExit() {
  if (clipboard_) clipboard_->handOff();
}

}  // namespace desktop::x11

#include "linux_desktop.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "accessibility_bus.h"
#include "atspi_elements.h"
#include "platform/target_match.h"
#include "windows.h"
#include "x_events.h"
#include "xtest_input.h"

namespace desktop::linux_x11 {

namespace {

// A missing accessibility bus answers at once with an error; this wait only
// matters for a bus that is alive but slow (a loaded desktop), which must not
// read as "not trusted".
constexpr auto kBusPatience = std::chrono::seconds(2);
// How long a target may take to come to the front before an event is
// withheld from it.
constexpr auto kFrontPatience = std::chrono::milliseconds(500);
constexpr auto kFrontPoll = std::chrono::milliseconds(10);

class XTestSource : public EventSourceRef {};

}  // namespace

LinuxDesktop::LinuxDesktop(bool latin1Clipboard) : latin1Clipboard_(latin1Clipboard) {
  // The clipboard's owner thread has a connection of its own.
  XInitThreads();
}

LinuxDesktop::~LinuxDesktop() {
  clipboard_.reset();
  if (display_) XCloseDisplay(display_);
}

bool LinuxDesktop::connect() {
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
  if (!display || !*display) return "no X display: DISPLAY is not set";
  return std::string("no X display: cannot open DISPLAY=") + display;
}

}  // namespace

bool LinuxDesktop::isProcessTrusted(bool /*prompt: nothing to offer here*/) {
  if (accessibilityReady_) return true;
  // Without a bus libatspi would abort the process, so it is asked first.
  if (!accessibilityBusAnswers(kBusPatience)) {
    refusal_ = "no accessibility bus answers (a desktop session with at-spi2-core running is needed)";
    return false;
  }
  if (!connect()) {
    refusal_ = noDisplayReason();
    return false;
  }
  if (atspi_init() > 1) {  // 0 = initialised now, 1 = before
    refusal_ = "accessibility is off: the AT-SPI library could not start";
    return false;
  }
  accessibilityReady_ = true;
  refusal_.clear();
  return true;
}

std::string LinuxDesktop::whyRefused() { return refusal_; }

namespace {

std::string namesLookedFor(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace

const std::vector<std::string>& LinuxDesktop::namesOf(const std::string& appId) {
  if (appId != lastAskedId_ || lastAskedNames_.empty()) {
    lastAskedId_ = appId;
    lastAskedNames_ = targetNames(appId);
  }
  return lastAskedNames_;
}

std::vector<int32_t> LinuxDesktop::runningApplications(const std::string& appId) {
  std::vector<int32_t> pids;
  const std::vector<std::string>& names = namesOf(appId);
  if (!connect()) {
    refusal_ = noDisplayReason();
    return pids;
  }
  std::vector<int32_t> windowPids;
  std::vector<WindowFacts> windows;
  for (Window window : clientWindows(display_)) {
    const auto pid = windowPid(display_, window);
    if (!pid) continue;
    windowPids.push_back(*pid);
    windows.push_back(windowFacts(display_, window, *pid));
  }
  for (size_t index : matchingWindows(names, windows)) {
    if (std::find(pids.begin(), pids.end(), windowPids[index]) == pids.end()) {
      pids.push_back(windowPids[index]);
    }
  }
  refusal_ = pids.empty() ? "no window carries any of the names " + namesLookedFor(names) : "";
  return pids;
}

std::optional<std::string> LinuxDesktop::frontmostApplicationId() {
  if (!connect()) return std::nullopt;
  const auto active = activeWindow(display_);
  if (!active) return std::nullopt;
  const auto pid = windowPid(display_, *active);
  if (!pid) return std::nullopt;
  const WindowFacts facts = windowFacts(display_, *active, *pid);
  // An application matched under another of its names (the instance, the
  // executable, a desktop entry's class, other case) is named the way it was
  // asked for, so the caller recognises it in front.
  if (!lastAskedId_.empty() && matchRank(lastAskedNames_, facts)) return lastAskedId_;
  if (facts.wmClass.empty()) return std::nullopt;
  return facts.wmClass;
}

std::optional<Window> LinuxDesktop::windowOf(int32_t pid) {
  for (Window window : clientWindows(display_)) {
    if (windowPid(display_, window) == pid) return window;
  }
  return std::nullopt;
}

void LinuxDesktop::activate(int32_t pid, unsigned /*options: one window per request here*/) {
  if (!connect()) return;
  if (const auto window = windowOf(pid)) requestActivation(display_, *window);
}

bool LinuxDesktop::isInFront(int32_t pid) {
  const auto active = activeWindow(display_);
  return active && windowPid(display_, *active) == pid;
}

bool LinuxDesktop::bringToFront(int32_t pid) {
  if (isInFront(pid)) return true;
  const auto window = windowOf(pid);
  if (!window) return false;
  requestActivation(display_, *window);
  const auto deadline = std::chrono::steady_clock::now() + kFrontPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kFrontPoll);
    if (isInFront(pid)) return true;
  }
  return false;
}

UIElement LinuxDesktop::applicationElement(int32_t pid) {
  if (!accessibilityReady_) return nullptr;
  return applicationOfProcess(pid);
}

EventSource LinuxDesktop::createEventSource(int /*stateId*/) {
  if (!connect() || !xtestAvailable(display_)) return nullptr;
  return std::make_shared<XTestSource>();
}

bool LinuxDesktop::postKey(const EventSource& source, int32_t pid, uint16_t keyCode,
                           uint64_t flags, bool down) {
  if (!source || !display_) return false;
  const bool inFront = bringToFront(pid);
  if (down) {
    // Never type into another application.
    return inFront && postXTestKey(display_, keyCode, flags, down);
  }
  // A release is always posted, so no key or Control stays held down
  // whoever is in front now; a release the target missed still fails.
  return postXTestKey(display_, keyCode, flags, down) && inFront;
}

bool LinuxDesktop::postMouse(const EventSource& source, int32_t pid, MouseEventType type,
                             Point at) {
  if (!source || !display_) return false;
  const bool down = type == MouseEventType::LeftDown;
  const bool inFront = bringToFront(pid);
  if (down) return inFront && postXTestLeftButton(display_, true, at.x, at.y);
  return postXTestLeftButton(display_, false, at.x, at.y) && inFront;
}

std::optional<std::string> LinuxDesktop::pasteboardString() {
  if (!connect()) return std::nullopt;
  return clipboard_->readText();
}

void LinuxDesktop::clearPasteboard() {
  if (connect()) clipboard_->clear();
}

void LinuxDesktop::setPasteboardString(const std::string& text) {
  if (connect()) clipboard_->writeText(text);
}

void LinuxDesktop::beforeExit() {
  if (clipboard_) clipboard_->handOff();
}

}  // namespace desktop::linux_x11

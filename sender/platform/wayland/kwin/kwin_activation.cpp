#include "kwin_activation.h"

#include <thread>

#include "platform/wayland/accessible_apps.h"
#include "platform/wayland/session_bus.h"

namespace desktop::wayland {

namespace {
constexpr auto kActivePoll = std::chrono::milliseconds(20);
}

bool activateThroughKWin(KWinScripting& kwin, const std::vector<std::string>& names, int32_t pid,
                         std::string& why) {
  if (!kwin.bringForward(names, pid, why)) return false;
  // KWin runs the script after the call returns: it stays loaded until KWin
  // has said which window it brought forward and that window shows active,
  // or its time is up.
  const auto deadline = std::chrono::steady_clock::now() + KWinScripting::kScriptPatience;
  std::optional<bool> found = kwin.broughtForward(pid);
  bool active = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (found == false) break;
    if (found == true && (active = hasActiveWindow(pid))) break;
    std::this_thread::sleep_for(kActivePoll);
    found = kwin.broughtForward(pid);
  }
  kwin.unload();
  if (found == false) {
    why = "KWin sees no window of the target's process carrying any of its names";
  } else if (!found) {
    why = "KWin's script did not say in time which window it brought forward";
  } else if (!active) {
    why = "KWin brought the target's window forward, but it did not become active in time";
  }
  return found == true && active;
}

KWinScripting* KWinActivation::kwin() {
  if (!looked_) {
    looked_ = true;
    kwin_ = KWinScripting::find(sessionBusAddress());
  }
  return kwin_.get();
}

void KWinActivation::request(int32_t pid, const std::vector<std::string>& names) {
  why_.clear();
  confirmed_ = true;
  if (KWinScripting* scripting = kwin()) {
    confirmed_ = activateThroughKWin(*scripting, names, pid, why_);
    return;
  }
  ToolkitActivation::request(pid, names);
}

std::optional<int32_t> KWinActivation::windowOwner(const std::vector<std::string>& names) {
  KWinScripting* scripting = kwin();
  std::string why;
  if (!scripting || !scripting->lookUp(names, why)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + KWinScripting::kScriptPatience;
  std::optional<int32_t> pid = scripting->reportedPid();
  while (!pid && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kActivePoll);
    pid = scripting->reportedPid();
  }
  scripting->unload();
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

std::string KWinActivation::whyNotActive() const {
  return why_.empty() ? "" : "the target's window is not active: " + why_;
}

}  // namespace desktop::wayland

#include "kwin_activation.h"

#include <thread>

#include "accessible_apps.h"

namespace desktop::wayland {

namespace {
constexpr auto kActivePoll = std::chrono::milliseconds(20);
}

bool activateThroughKWin(KWinScripting& kwin, const std::vector<std::string>& names, int32_t pid,
                         std::string& why) {
  if (!kwin.bringForward(names, pid, why)) return false;
  // KWin runs the script after the call returns: it stays loaded until its
  // effect shows or its time is up.
  const auto deadline = std::chrono::steady_clock::now() + KWinScripting::kScriptPatience;
  bool active = hasActiveWindow(pid);
  while (!active && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kActivePoll);
    active = hasActiveWindow(pid);
  }
  kwin.unload();
  if (!active) why = "KWin's script found no window of the target to bring forward";
  return active;
}

}  // namespace desktop::wayland

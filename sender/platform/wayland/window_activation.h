// How this Wayland session brings a window to the front. Compositors
// differ: each way the session offers is one implementation, chosen in
// session_routes.cpp. Whether a window is active is read the same way on
// every session (its ACTIVE state over AT-SPI), outside these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop::wayland {

class WindowActivation {
 public:
  virtual ~WindowActivation() = default;

  // Asks for one of the process's windows to become active; `names` are the
  // target's (asked_target.h), for ways that find windows by name. The
  // session may refuse; the caller checks the ACTIVE state afterwards.
  virtual void request(int32_t pid, const std::vector<std::string>& names) = 0;
  // The whole line telling the user why the target is not active after the
  // last request, when this way knows; "" otherwise.
  virtual std::string whyNotActive() const { return ""; }
  // Whether keys may follow the last request: false when the compositor,
  // asked by this way, did not confirm that the window it brought forward
  // carries the target's names and belongs to the target's process (it sees
  // that itself, while the accessibility bus shows what an application
  // claims). Ways that cannot ask the compositor (the toolkits') say true:
  // the window's ACTIVE state is all there is.
  virtual bool confirmed() const { return true; }
  // The process of a window the compositor itself sees carrying one of
  // `names`, whatever is on the accessibility bus: none when it sees none or
  // this way cannot ask it. Activates nothing.
  virtual std::optional<int32_t> windowOwner(const std::vector<std::string>& /*names*/) {
    return std::nullopt;
  }
};

}  // namespace desktop::wayland

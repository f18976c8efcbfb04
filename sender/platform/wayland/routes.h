// The two things a Wayland session lends that no client may do alone: keys
// into another's window and bringing a window to the front. One
// implementation per route, chosen in session_routes.cpp; the toolkits' own
// focus request over AT-SPI is the activation wherever the compositor lets a
// toolkit present its own window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop::wayland {

// How keys are posted on this Wayland session: no client may type into
// another's window, so each route is something the session lends (a portal,
// a shell's own helper). One implementation per route, chosen in
// session_routes.cpp.
class KeyRoute {
 public:
  virtual ~KeyRoute() = default;

  // Makes the route ready (may ask the user once); tried once per run.
  // False, with the line telling the user why in `why`, when it cannot be had.
  virtual bool open(std::string& why) = 0;
  // One key press or release, by X11 keysym, on an open route. False when it
  // did not go out; `why` then holds a line for the user, or stays "".
  virtual bool keysym(uint32_t keysym, bool down, std::string& why) = 0;
};

// How this Wayland session brings a window to the front. Compositors
// differ: each way the session offers is one implementation, chosen in
// session_routes.cpp. Whether a window is active is read the same way on
// every session (its ACTIVE state over AT-SPI), outside these.
class WindowActivation {
 public:
  virtual ~WindowActivation() = default;

  // Asks for one of the process's windows to become active; `names` are the
  // target's (AskedTarget, target_match.h), for ways that find windows by name. The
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

// Activation through the applications' toolkits over AT-SPI: a focus
// request to the first window of a process not already active. Works
// wherever the compositor lets a toolkit present its own window.
class ToolkitActivation : public WindowActivation {
 public:
  void request(int32_t pid, const std::vector<std::string>& names) override;
};

}  // namespace desktop::wayland

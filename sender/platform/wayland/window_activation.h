// How this Wayland session brings a window to the front and tells which
// window is there. Compositors differ: each way the session offers is one
// implementation, chosen in session_routes.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop::wayland {

class WindowActivation {
 public:
  virtual ~WindowActivation() = default;

  // Whether one of the process's windows is active (has the keyboard).
  virtual bool isActive(int32_t pid) = 0;
  // The process whose window is active, or 0.
  virtual int32_t activeProcess() = 0;
  // Asks for one of the process's windows to become active; `names` are the
  // target's (asked_target.h), for ways that find windows by name. The
  // session may refuse; the caller checks isActive afterwards.
  virtual void request(int32_t pid, const std::vector<std::string>& names) = 0;
  // Why the last request did not bring the window forward, when this way
  // knows; "" otherwise.
  virtual std::string whyNotActive() const { return ""; }
};

}  // namespace desktop::wayland

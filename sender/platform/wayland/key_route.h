// How keys are posted on this Wayland session: no client may type into
// another's window, so each route is something the session lends (a portal,
// a shell's own helper). One implementation per route, chosen in
// session_routes.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace desktop::wayland {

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

}  // namespace desktop::wayland

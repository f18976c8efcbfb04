// Where the user's session bus is: the accessibility bus is looked up on it,
// and the Wayland session's routes (its portal, shell extension, KWin) are
// reached over it.
#pragma once

#include <string>

namespace desktop {

// The session bus address, without ever auto-launching a bus: on a desktop
// session the variable is set, or the user bus sits in XDG_RUNTIME_DIR.
// "" when there is none.
std::string sessionBusAddress();

}  // namespace desktop

// Bringing the target forward on a Plasma Wayland session: KWin's script
// does the raising, AT-SPI tells when it has taken effect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwin_scripting.h"

namespace desktop::wayland {

// Runs the activation script for the window of `pid` carrying one of
// `names`, waits until AT-SPI reports that window active (at most
// KWinScripting::kScriptPatience), then unloads the script. True when the
// window became active; otherwise `why` says what failed.
bool activateThroughKWin(KWinScripting& kwin, const std::vector<std::string>& names, int32_t pid,
                         std::string& why);

}  // namespace desktop::wayland

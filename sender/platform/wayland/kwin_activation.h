// Bringing the target forward on a Plasma Wayland session: KWin's script
// does the raising, AT-SPI tells when it has taken effect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwin_scripting.h"

namespace desktop::wayland {

// Runs the activation script for the window of `pid` carrying one of
// `names`, waits until KWin says it brought that process's window forward
// and AT-SPI reports it active (at most KWinScripting::kScriptPatience),
// then unloads the script. True when both came; otherwise `why` says what
// failed. An application that only calls itself by the target's name on
// the accessibility bus never gets KWin's word.
bool activateThroughKWin(KWinScripting& kwin, const std::vector<std::string>& names, int32_t pid,
                         std::string& why);

}  // namespace desktop::wayland

// The text of the small KWin script that brings the target's window
// forward on a Plasma session. KWin runs scripts in its own JavaScript
// engine; the script is the one way a Plasma session lets another program
// make a window the active one without the user's hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop::wayland {

// A script that looks for a window carrying one of `names` (its
// resourceClass or desktopFileName equal to it, ignoring ASCII case, as the
// target matching compares), trying the names in order and preferring, for
// each name, the window of process `pid`; it un-minimizes that window and
// makes it the active one. Nothing happens when no window carries a name.
// Names that are not valid UTF-8 are left out.
std::string activationScript(const std::vector<std::string>& names, int32_t pid);

// `text` as a JavaScript string literal: quoted, with everything but plain
// ASCII letters, digits and a few marks written as \uXXXX escapes, so no
// name can end the literal or the script. Empty for invalid UTF-8.
std::string javascriptString(const std::string& text);

}  // namespace desktop::wayland

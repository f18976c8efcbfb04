// The text of the small KWin script that brings the target's window
// forward on a Plasma session. KWin runs scripts in its own JavaScript
// engine; the script is the one way a Plasma session lets another program
// make a window the active one without the user's hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop::wayland {

// A script that looks for a window of process `pid` carrying one of `names`
// (its resourceClass or desktopFileName equal to it, ignoring ASCII case, as
// the target matching compares), trying the names in order; it un-minimizes
// that window and makes it the active one. Nothing happens when the process
// has no such window: a window of another process never counts, as KWin
// sees it, whatever a program calls itself on the accessibility bus.
// Names that are not valid UTF-8 are left out. Either way it then calls
// Found(s) at kReportPath on the bus name `reportTo` (the sender's own
// connection) with the process id of the window it brought forward, in
// decimal, or "" when it found none: the compositor's own word on which
// window that was.
std::string activationScript(const std::vector<std::string>& names, int32_t pid,
                             const std::string& reportTo);
// The same search over the windows of every process, bringing nothing
// forward: it reports the process of the window it found, or "".
std::string lookupScript(const std::vector<std::string>& names, const std::string& reportTo);

inline constexpr const char* kReportPath = "/org/zembrad/MirvaneSend/KWinReport";
inline constexpr const char* kReportInterface = "org.zembrad.MirvaneSend.KWinReport1";

// `text` as a JavaScript string literal: quoted, with everything but plain
// ASCII letters, digits and a few marks written as \uXXXX escapes, so no
// name can end the literal or the script. Empty for invalid UTF-8.
std::string javascriptString(const std::string& text);

}  // namespace desktop::wayland

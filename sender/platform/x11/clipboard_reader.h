// Reading the CLIPBOARD selection from another client, INCR included.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "x_events.h"

namespace desktop::x11 {

// Asks the selection's owner for its text as UTF8_STRING, then
// text/plain;charset=utf-8, then STRING, on behalf of `requestor` (a window
// of ours selecting PropertyChangeMask). None when there is no owner, no
// text target, or the owner stops answering for `patience`.
std::optional<std::string> readClipboardText(Display* display, Window requestor,
                                             const SelectionAtoms& atoms,
                                             std::chrono::milliseconds patience);

}  // namespace desktop::x11

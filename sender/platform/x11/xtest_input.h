// Synthetic keyboard and pointer input through the XTest extension. X
// delivers it to whichever window has the focus: the caller makes sure that
// is the target's before posting.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace desktop::x11 {

bool xtestAvailable(Display* display);

// Presses or releases the key for a sender key code (with Control for the
// Command flag: pressed before the key, released after it). A press lets
// the key itself go at once (Control stays down until the release), so the
// server never repeats it. False when the key has no key on the active
// layout or the server refused the event.
bool postXTestKey(Display* display, uint16_t keyCode, uint64_t flags, bool down);

// Moves the pointer to the point and presses or releases the left button.
bool postXTestLeftButton(Display* display, bool down, double x, double y);

}  // namespace desktop::x11

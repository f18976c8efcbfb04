// Small Xlib helpers of the X11 backend: waiting for one event, an error
// handler that never ends the process, the selection's atoms, and synthetic
// keyboard and pointer input through the XTest extension.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace desktop::x11 {

// Small Xlib helpers shared by the clipboard's reader and owner.
using Deadline = std::chrono::steady_clock::time_point;

// Takes the first queued or arriving event that `match` accepts out of the
// queue, leaving every other event in place. False at the deadline.
bool waitForEvent(Display* display, XEvent& event, const std::function<bool(const XEvent&)>& match,
                  Deadline deadline);

// Replaces Xlib's default error handler, which ends the process: a request
// that fails (a requestor window that vanished, a reply too long) is dropped
// and the run goes on. Idempotent.
void installXErrorHandler();

// Atoms the selection code names.
struct SelectionAtoms {
  Atom clipboard;
  Atom targets;
  Atom timestamp;
  Atom multiple;
  Atom utf8String;
  Atom textPlainUtf8;
  Atom string;
  Atom atom;
  Atom integer;
  Atom incr;
  Atom clipboardManager;
  Atom saveTargets;
  Atom transferProperty;   // where our own conversions land
  Atom timestampProperty;  // appended to with zero bytes to learn the server time
  static SelectionAtoms intern(Display* display);
};

// Synthetic keyboard and pointer input through the XTest extension. X
// delivers it to whichever window has the focus: the caller makes sure that
// is the target's before posting.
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

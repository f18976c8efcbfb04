// Small Xlib helpers shared by the clipboard's reader and owner.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>

namespace desktop::x11 {

using Deadline = std::chrono::steady_clock::time_point;

// Takes the first queued or arriving event that `match` accepts out of the
// queue, leaving every other event in place. False at the deadline.
bool waitForEvent(Display* display, XEvent& event,
                  const std::function<bool(const XEvent&)>& match, Deadline deadline);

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

}  // namespace desktop::x11

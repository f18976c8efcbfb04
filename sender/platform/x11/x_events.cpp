#include "x_events.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

namespace desktop::x11 {

namespace {

Bool matchThrough(Display*, XEvent* event, XPointer arg) {
  const auto* match = reinterpret_cast<const std::function<bool(const XEvent&)>*>(arg);
  return (*match)(*event) ? True : False;
}

int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool waitForEvent(Display* display, XEvent& event,
                  const std::function<bool(const XEvent&)>& match, Deadline deadline) {
  for (;;) {
    // XCheckIfEvent flushes, reads what has arrived and never blocks.
    if (XCheckIfEvent(display, &event, matchThrough,
                      reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(
                          &match)))) {
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

void installXErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(ignoreXError); });
}

SelectionAtoms SelectionAtoms::intern(Display* display) {
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  return SelectionAtoms{
      .clipboard = atom("CLIPBOARD"),
      .targets = atom("TARGETS"),
      .timestamp = atom("TIMESTAMP"),
      .multiple = atom("MULTIPLE"),
      .utf8String = atom("UTF8_STRING"),
      .textPlainUtf8 = atom("text/plain;charset=utf-8"),
      .string = XA_STRING,
      .atom = XA_ATOM,
      .integer = XA_INTEGER,
      .incr = atom("INCR"),
      .clipboardManager = atom("CLIPBOARD_MANAGER"),
      .saveTargets = atom("SAVE_TARGETS"),
      .transferProperty = atom("MIRVANE_SELECTION"),
      .timestampProperty = atom("MIRVANE_TIMESTAMP"),
  };
}

}  // namespace desktop::x11

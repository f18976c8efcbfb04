#include "x_events.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/common/keysyms.h"

namespace desktop::x11 {

namespace {

Bool matchThrough(Display*, XEvent* event, XPointer arg) {
  const auto* match = reinterpret_cast<const std::function<bool(const XEvent&)>*>(arg);
  return (*match)(*event) ? True : False;
}

int ignoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool waitForEvent(Display* display, XEvent& event, const std::function<bool(const XEvent&)>& match,
                  Deadline deadline) {
  for (;;) {
    // XCheckIfEvent flushes, reads what has arrived and never blocks.
    if (XCheckIfEvent(
            display, &event, matchThrough,
            reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&match)))) {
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

bool xtestAvailable(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
}

bool postXTestKey(Display* display, uint16_t keyCode, uint64_t flags, bool down) {
  const auto keysym = keysymForKeyCode(keyCode);
  if (!keysym) return false;
  // The key that produces the keysym on the layout in use now.
  const KeyCode key = XKeysymToKeycode(display, *keysym);
  if (key == 0) return false;
  KeyCode control = 0;
  if (wantsControl(flags)) {
    control = XKeysymToKeycode(display, XK_Control_L);
    if (control == 0) return false;
  }
  bool sent = true;
  if (down) {
    if (control) sent = XTestFakeKeyEvent(display, control, True, CurrentTime) && sent;
    // The key goes up in the same request batch as it goes down. The server
    // repeats a key held past its repeat delay, and an application busy with
    // a large text can keep the server from reading a later release for that
    // long: a held Return sent the prompt and then empty messages, a held V
    // would paste twice. The later release finds the key up and is dropped.
    sent = XTestFakeKeyEvent(display, key, True, CurrentTime) && sent;
    sent = XTestFakeKeyEvent(display, key, False, CurrentTime) && sent;
  } else {
    sent = XTestFakeKeyEvent(display, key, False, CurrentTime) && sent;
    if (control) sent = XTestFakeKeyEvent(display, control, False, CurrentTime) && sent;
  }
  XSync(display, False);
  return sent;
}

bool postXTestLeftButton(Display* display, bool down, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  bool sent = XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(x)),
                                   static_cast<int>(std::lround(y)), CurrentTime);
  sent = XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime) && sent;
  XSync(display, False);
  return sent;
}

}  // namespace desktop::x11

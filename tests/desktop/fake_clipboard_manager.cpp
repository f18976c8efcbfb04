// A minimal clipboard manager for the tests: owns CLIPBOARD_MANAGER; when an
// owner asks it to SAVE_TARGETS, it fetches the text with MULTIPLE (as the
// desktop's managers do), takes the CLIPBOARD over and serves the text.
// Logs {"event": "ready"} and {"event": "saved", "text": ...} as JSON lines.
//
//   fake_clipboard_manager LOG
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

Display* display;
Window window;
std::string logPath;

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void log(const nlohmann::json& event) {
  std::ofstream(logPath, std::ios::app) << event.dump() << "\n";
}

bool waitFor(int type, XEvent& event) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  return false;
}

std::string readProperty(Atom property) {
  Atom type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type,
                         &format, &count, &remaining, &data) == Success &&
      data) {
    // Xlib hands 32-bit items over as longs.
    value.assign(reinterpret_cast<char*>(data), count * (format == 32 ? sizeof(long) : format / 8));
  }
  if (data) XFree(data);
  return value;
}

void reply(const XSelectionRequestEvent& request, Atom property) {
  XEvent event{};
  event.xselection.type = SelectionNotify;
  event.xselection.requestor = request.requestor;
  event.xselection.selection = request.selection;
  event.xselection.target = request.target;
  event.xselection.property = property;
  event.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !(display = XOpenDisplay(nullptr))) return 2;
  logPath = argv[1];
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = atom("CLIPBOARD"), manager = atom("CLIPBOARD_MANAGER");
  const Atom saveTargets = atom("SAVE_TARGETS"), multiple = atom("MULTIPLE");
  const Atom targets = atom("TARGETS"), utf8 = atom("UTF8_STRING"), pairType = atom("ATOM_PAIR");
  const Atom multiProperty = atom("FAKE_MANAGER_MULTIPLE"),
             dataProperty = atom("FAKE_MANAGER_DATA");
  XSetSelectionOwner(display, manager, window, CurrentTime);
  if (XGetSelectionOwner(display, manager) != window) return 1;
  log({{"event", "ready"}});

  std::string saved;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent request = event.xselectionrequest;
    if (request.selection == manager && request.target == saveTargets) {
      const Atom pairs[] = {utf8, dataProperty};
      XChangeProperty(display, window, multiProperty, pairType, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(pairs), 2);
      XConvertSelection(display, clipboard, multiple, multiProperty, window, CurrentTime);
      XEvent notify;
      bool ok = waitFor(SelectionNotify, notify) && notify.xselection.property == multiProperty;
      if (ok) {
        const std::string answered = readProperty(multiProperty);
        ok = answered.size() >= 2 * sizeof(Atom) &&
             reinterpret_cast<const Atom*>(answered.data())[1] == dataProperty;
      }
      if (ok) {
        saved = readProperty(dataProperty);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        log({{"event", "saved"}, {"text", saved}});
      }
      reply(request, ok ? request.property : None);
    } else if (request.selection == clipboard && request.target == targets) {
      const Atom list[] = {targets, utf8};
      XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 2);
      reply(request, request.property);
    } else if (request.selection == clipboard && request.target == utf8) {
      XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(saved.data()),
                      static_cast<int>(saved.size()));
      reply(request, request.property);
    } else {
      reply(request, None);
    }
  }
}

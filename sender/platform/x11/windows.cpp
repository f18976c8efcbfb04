/*
 * Learns about other programs' windows from the properties that they and the window manager
 * publish, and asks for activation with a message to the root window. The property readers go
 * through readProperty, which checks type and format before any data is used; the class hint comes
 * from Xlib's own call. Absent data ends as an empty list, an empty string or none, so callers
 * need no separate error path. windowFacts combines these answers with the executable name of the
 * process.
 */
#include "windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "platform/common/target_match.h"

namespace desktop::x11 {

namespace {

// The window's property `name` of `type` in `format` (8 or 32 bits), at most
// `maxItems` items, handed to `take` with its item count; nothing happens
// when the window has no such property. The caller bounds what another
// client wrote.
template <typename Take>
void readProperty(Display* display, Window window, const char* name, Atom type, int format,
                  long maxItems, Take take) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // False creates the atom when no client has used the name yet, so a missing property shows up in
  // the read below and not here.
  const Atom property = XInternAtom(display, name, False);
  // Xlib counts this length in 32-bit units, so the 1024 from utf8Property admits up to 4096
  // bytes. Anything beyond the limit is left unread.
  if (XGetWindowProperty(display, window, property, 0, maxItems, False, type, &actualType,
                         &actualFormat, &count, &remaining, &data) == Success &&
      data && actualType == type && actualFormat == format) {
    // The buffer is freed right after this call, so `take` has to copy what it wants to keep.
    take(data, count);
  }
  if (data) XFree(data);
}

// Reads a 32-bit-format property as a list of longs (Xlib's representation).
std::vector<unsigned long> cardinalProperty(Display* display, Window window, const char* name,
                                            Atom type) {
  std::vector<unsigned long> values;
  readProperty(display, window, name, type, 32, 1 << 16,
               [&](const unsigned char* data, unsigned long count) {
                 // Each item fills a whole long in memory, even where a long has 64 bits; reading
                 // the data as 32-bit integers would split the items there.
                 const auto* longs = reinterpret_cast<const unsigned long*>(data);
                 values.assign(longs, longs + count);
               });
  return values;
}

// The window's UTF8_STRING property, bounded: another client wrote it.
std::string utf8Property(Display* display, Window window, const char* name) {
  std::string value;
  readProperty(display, window, name, XInternAtom(display, "UTF8_STRING", False), 8, 1024,
               [&](const unsigned char* data, unsigned long count) {
                 value.assign(reinterpret_cast<const char*>(data), count);
               });
  return value;
}

}  // namespace

// Empty when the root carries no such list, as without a window manager that follows EWMH.
std::vector<Window> clientWindows(Display* display) {
  std::vector<Window> windows;
  for (unsigned long id :
       cardinalProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
    windows.push_back(static_cast<Window>(id));
  }
  return windows;
}

std::optional<int32_t> windowPid(Display* display, Window window) {
  const auto values = cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
  // Setting the property is up to the client, so a window may have none; 0 names no usable process
  // and counts as none.
  if (values.empty() || values[0] == 0) return std::nullopt;
  return static_cast<int32_t>(values[0]);
}

std::optional<WindowClass> windowClass(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
  // Either string may be null and becomes "". Both are copied here because Xlib's originals are
  // freed next.
  WindowClass cls{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return cls;
}

std::optional<Window> activeWindow(Display* display) {
  const auto values =
      cardinalProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (values.empty() || values[0] == None) return std::nullopt;
  return static_cast<Window>(values[0]);
}

// Only a request: nothing is returned, and the window manager may ignore it. A caller that needs
// the result has to check activeWindow afterwards.
void requestActivation(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager, not an application
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  // EWMH requests go to the root with these two masks, which is how the window manager gets them;
  // `window` in the event names the one to activate.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // No reply is awaited, so without the flush the request could sit in Xlib's output buffer.
  XFlush(display);
}

std::string gtkApplicationId(Display* display, Window window) {
  return utf8Property(display, window, "_GTK_APPLICATION_ID");
}

WindowFacts windowFacts(Display* display, Window window, int32_t pid) {
  WindowFacts facts;
  // A window without a class leaves both names at their defaults, and the remaining facts are
  // still gathered.
  if (const auto cls = windowClass(display, window)) {
    facts.wmClass = cls->className;
    facts.wmInstance = cls->instance;
  }
  // Comes from the process and not the window, so it depends on `pid` being the window's owner.
  facts.executable = executableName(pid);
  facts.applicationId = gtkApplicationId(display, window);
  return facts;
}

}  // namespace desktop::x11

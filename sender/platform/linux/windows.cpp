#include "windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace desktop::linux_x11 {

namespace {

// Reads a 32-bit-format property as a list of longs (Xlib's representation).
std::vector<unsigned long> cardinalProperty(Display* display, Window window, const char* name,
                                            Atom type) {
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, name, False);
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType,
                         &actualFormat, &count, &remaining, &data) == Success &&
      data && actualType == type && actualFormat == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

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
  if (values.empty() || values[0] == 0) return std::nullopt;
  return static_cast<int32_t>(values[0]);
}

std::optional<WindowClass> windowClass(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return std::nullopt;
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

void requestActivation(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source indication: a pager, not an application
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

std::string executableName(int32_t pid) {
  std::error_code ec;
  const auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.filename().string();
}

bool identifierMatches(const std::string& appId, const std::optional<WindowClass>& cls,
                       const std::string& executable) {
  if (appId.empty()) return false;
  if (cls && (equalsIgnoringCase(cls->className, appId) ||
              equalsIgnoringCase(cls->instance, appId))) {
    return true;
  }
  return equalsIgnoringCase(executable, appId);
}

}  // namespace desktop::linux_x11

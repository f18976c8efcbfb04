// The window manager's view of the applications (EWMH): top-level windows,
// their processes and identities, the active window, activation requests.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop::linux_x11 {

// Managed top-level windows in the window manager's order (_NET_CLIENT_LIST).
std::vector<Window> clientWindows(Display* display);

// The process that owns the window (_NET_WM_PID).
std::optional<int32_t> windowPid(Display* display, Window window);

struct WindowClass {
  std::string instance;
  std::string className;
};
std::optional<WindowClass> windowClass(Display* display, Window window);

// The root's _NET_ACTIVE_WINDOW; none when it is unset or None.
std::optional<Window> activeWindow(Display* display);

// Asks the window manager to activate the window, as a pager would
// (source indication 2), so focus-stealing prevention does not refuse it.
void requestActivation(Display* display, Window window);

// Basename of /proc/PID/exe, "" when unreadable.
std::string executableName(int32_t pid);

// Does a window with this class (or this process's executable) carry the
// application identifier? Case-insensitive.
bool identifierMatches(const std::string& appId, const std::optional<WindowClass>& cls,
                       const std::string& executable);

}  // namespace desktop::linux_x11

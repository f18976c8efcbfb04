// The window manager's view of the applications (EWMH): top-level windows,
// their processes and identities, the active window, activation requests.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/target_match.h"

namespace desktop::x11 {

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

// The GApplication id GTK puts on its windows (_GTK_APPLICATION_ID); ""
// when the window has none.
std::string gtkApplicationId(Display* display, Window window);

// Everything the target's names are matched against, for a window owned by
// the process `pid`.
WindowFacts windowFacts(Display* display, Window window, int32_t pid);

}  // namespace desktop::x11

// A session bus connection of the sender's own for one desktop service (the
// portal, the GNOME Shell extension, KWin's scripting), so nothing else in
// the process shares its state and the service knows its caller by it.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;

namespace desktop::wayland {

// The connection (the caller's to unref), or null with `why` set.
GDBusConnection* connectPrivateSessionBus(const std::string& busAddress, std::string& why);

// A failed call's message ("unknown error" without one); frees the error.
std::string takeErrorText(GError* error);

}  // namespace desktop::wayland

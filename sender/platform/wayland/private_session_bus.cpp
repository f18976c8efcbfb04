#include "private_session_bus.h"

#include <gio/gio.h>

namespace desktop::wayland {

GDBusConnection* connectPrivateSessionBus(const std::string& busAddress, std::string& why) {
  if (busAddress.empty()) {
    why = "no session bus";
    return nullptr;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    why = std::string("the session bus refused a connection: ") +
          (error ? error->message : "unknown error");
    g_clear_error(&error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace desktop::wayland

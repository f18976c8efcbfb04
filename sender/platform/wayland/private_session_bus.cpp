/*
 * Opens a separate message-bus connection and turns a failed connect into a line for the caller,
 * copying the GLib error's message before the error is freed.
 */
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
    why = "the session bus refused a connection: " + takeErrorText(error);
    return nullptr;
  }
  // With exit-on-close off, a session bus that goes away closes this connection but leaves the
  // process running.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::string takeErrorText(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace desktop::wayland

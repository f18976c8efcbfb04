/*
 * Connects to the session bus, makes blocking method calls on it and turns GLib errors into text.
 * A failed call passes its error through callFailure, which can split off the D-Bus error name,
 * and then to messageOfFreedError, where ownership of the error ends.
 */
#include "session_bus.h"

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
    why = "the session bus refused a connection: " + messageOfFreedError(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

GVariant* callSessionMethod(GDBusConnection* bus, const BusMethod& target, GVariant* arguments,
                            const GVariantType* replyType, std::string& why,
                            std::string* remoteName, int timeoutMs) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, target.service, target.path, target.interface, target.method, arguments, replyType,
      target.autoStart ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs,
      nullptr, &error);
  // Success leaves `why` and `remoteName` untouched, so they describe this call only after a null
  // return.
  if (reply) return reply;
  why = callFailure(error, remoteName);
  return nullptr;
}

std::string callFailure(GError* error, std::string* remoteName) {
  if (remoteName && error) {
    remoteName->clear();
    // The name has to be read before the strip below, which cuts it from the message:
    // "GDBus.Error:org.example.Denied: no" becomes "no". Local failures such as a timeout carry no
    // remote name and leave "".
    if (g_dbus_error_is_remote_error(error)) {
      gchar* name = g_dbus_error_get_remote_error(error);
      if (name) *remoteName = name;
      g_free(name);
    }
    g_dbus_error_strip_remote_error(error);
  }
  return messageOfFreedError(error);
}

std::string messageOfFreedError(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace desktop::wayland

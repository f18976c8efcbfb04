#include "accessibility_bus.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace desktop::atspi {

std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    const auto socket = std::filesystem::path(runtime) / "bus";
    if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return {};
}

namespace {

// A private connection, so closing it never disturbs a shared one.
DBusConnection* connectTo(const std::string& address, bool registerOnBus) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  if (registerOnBus && !dbus_bus_register(connection, &error)) {
    dbus_error_free(&error);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  return connection;
}

void closeConnection(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

}  // namespace

bool accessibilityBusAnswers(std::chrono::milliseconds timeout) {
  if (const char* direct = std::getenv("AT_SPI_BUS_ADDRESS"); direct && *direct) {
    DBusConnection* connection = connectTo(direct, false);
    if (!connection) return false;
    closeConnection(connection);
    return true;
  }

  const std::string address = sessionBusAddress();
  if (address.empty()) return false;
  DBusConnection* connection = connectTo(address, true);
  if (!connection) return false;
  dbus_connection_set_exit_on_disconnect(connection, false);

  DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                   "org.a11y.Bus", "GetAddress");
  bool answered = false;
  if (call) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection, call, static_cast<int>(timeout.count()), &error);
    if (reply) {
      const char* busAddress = nullptr;
      answered = dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &busAddress,
                                       DBUS_TYPE_INVALID) &&
                 busAddress && *busAddress;
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    dbus_message_unref(call);
  }
  closeConnection(connection);
  return answered;
}

}  // namespace desktop::atspi

#include "bus_connection.h"

namespace desktop::atspi {

namespace {

// The largest reply the sender reads: far above any answer it asks for (a
// Collection query over thousands of elements is tens of kilobytes).
constexpr long kMaxMessageBytes = 32L * 1024 * 1024;

}  // namespace

void BusConnectionClose::operator()(DBusConnection* connection) const {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

BusConnection openBusConnection(const std::string& address, std::chrono::milliseconds timeout) {
  DBusError error;
  dbus_error_init(&error);
  BusConnection connection(dbus_connection_open_private(address.c_str(), &error));
  dbus_error_free(&error);
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection.get(), false);
  dbus_connection_set_max_message_size(connection.get(), kMaxMessageBytes);

  // Hello by hand: the library's own registration waits as long as it likes.
  DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                    DBUS_INTERFACE_DBUS, "Hello");
  if (!hello) return nullptr;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(
      connection.get(), hello, static_cast<int>(timeout.count()), &error);
  dbus_message_unref(hello);
  const char* uniqueName = nullptr;
  const bool named = reply &&
                     dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &uniqueName,
                                           DBUS_TYPE_INVALID) &&
                     uniqueName && dbus_bus_set_unique_name(connection.get(), uniqueName);
  if (reply) dbus_message_unref(reply);
  dbus_error_free(&error);
  if (!named) return nullptr;
  return connection;
}

}  // namespace desktop::atspi

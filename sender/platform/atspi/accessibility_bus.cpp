#include "accessibility_bus.h"

#include "bus_connection.h"
#include "platform/common/local_bus_address.h"
#include "platform/common/session_bus_address.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <string>

namespace desktop::atspi {

namespace {

// Enough of a refused address to recognise it.
constexpr size_t kShownAddressBytes = 200;

}  // namespace

std::string accessibilityBusAddress(std::chrono::milliseconds timeout, std::string& refused) {
  refused.clear();
  if (const char* direct = std::getenv("AT_SPI_BUS_ADDRESS"); direct && *direct) return direct;

  const std::string address = sessionBusAddress();
  if (address.empty()) return {};
  BusConnection connection = openBusConnection(address, timeout);
  if (!connection) return {};

  DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                   "org.a11y.Bus", "GetAddress");
  std::string busAddress;
  if (call) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection.get(), call, static_cast<int>(timeout.count()), &error);
    if (reply) {
      const char* text = nullptr;
      if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) &&
          text) {
        busAddress = text;
      }
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    dbus_message_unref(call);
  }
  if (busAddress.empty()) return busAddress;
  if (const std::string why = whyNotALocalSocket(busAddress); !why.empty()) {
    const std::string shown = busAddress.size() > kShownAddressBytes
                                  ? busAddress.substr(0, kShownAddressBytes) + "..."
                                  : busAddress;
    refused = "the accessibility bus's address from org.a11y.Bus is not a local socket (" + why +
              "): " + shown + ", not connected";
    return {};
  }
  return busAddress;
}

}  // namespace desktop::atspi

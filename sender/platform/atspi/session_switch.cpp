#include "session_switch.h"

#include <chrono>
#include <string>

#include "bus.h"
#include "platform/common/bus_address.h"
#include "platform/desktop.h"
#include "replies.h"

namespace desktop::atspi {

namespace {

constexpr auto kLauncherPatience = std::chrono::seconds(2);
constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kEnabled = "IsEnabled";

struct SessionBus {
  BusConnection connection;
  std::string error;
};

SessionBus openSessionBus() {
  const std::string address = sessionBusAddress();
  if (address.empty()) return {nullptr, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"};
  BusConnection connection = openBusConnection(address, kLauncherPatience);
  if (!connection) return {nullptr, "the session bus at " + address + " does not answer"};
  return {std::move(connection), ""};
}

// Sends the call and waits for its reply within the patience; null with
// `error` filled on an error reply or none.
Message ask(DBusConnection* connection, Message call, std::string& error) {
  if (!call) {
    error = "out of memory";
    return nullptr;
  }
  DBusError failure;
  dbus_error_init(&failure);
  Message reply(dbus_connection_send_with_reply_and_block(
      connection, call.get(), static_cast<int>(kLauncherPatience.count() * 1000), &failure));
  if (!reply) error = failure.message ? failure.message : "no answer";
  dbus_error_free(&failure);
  return reply;
}

Message isEnabledCall() { return propertyGet({kLauncher, kLauncherPath}, kStatus, kEnabled); }

std::optional<bool> readEnabled(DBusConnection* connection, std::string& error) {
  Message reply = ask(connection, isEnabledCall(), error);
  if (!reply) return std::nullopt;
  auto enabled =
      readReply(reply.get(), [](DBusMessageIter& iter) { return readVariant(iter, readBool); });
  if (!enabled) error = "the accessibility bus launcher gave no yes or no";
  return enabled;
}

Message switchOnCall() {
  Message call = methodCall({kLauncher, kLauncherPath}, DBUS_INTERFACE_PROPERTIES, "Set");
  if (!call) return nullptr;
  DBusMessageIter args, value;
  const dbus_bool_t on = TRUE;
  dbus_message_iter_init_append(call.get(), &args);
  const char* interface = kStatus;
  const char* property = kEnabled;
  if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &interface) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &property) ||
      !dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                        &value)) {
    return nullptr;
  }
  if (!dbus_message_iter_append_basic(&value, DBUS_TYPE_BOOLEAN, &on)) {
    dbus_message_iter_abandon_container(&args, &value);
    return nullptr;
  }
  if (!dbus_message_iter_close_container(&args, &value)) return nullptr;
  return call;
}

}  // namespace

std::optional<bool> sessionAccessibilityEnabled() {
  SessionBus bus = openSessionBus();
  if (!bus.connection) return std::nullopt;
  std::string ignored;
  return readEnabled(bus.connection.get(), ignored);
}

}  // namespace desktop::atspi

namespace desktop {

AccessibilitySwitch switchSessionAccessibilityOn() {
  using Result = AccessibilitySwitch::Result;
  atspi::SessionBus bus = atspi::openSessionBus();
  if (!bus.connection) return {Result::failed, bus.error};
  DBusConnection* connection = bus.connection.get();
  std::string error;
  const auto before = atspi::readEnabled(connection, error);
  if (!before) {
    return {Result::failed, "no accessibility bus launcher answers on the session bus (" + error +
                                "); is at-spi2-core installed?"};
  }
  if (*before) return {Result::alreadyOn, ""};
  if (!atspi::ask(connection, atspi::switchOnCall(), error)) {
    return {Result::failed, "the accessibility bus launcher refused: " + error};
  }
  const auto after = atspi::readEnabled(connection, error);
  if (!after || !*after) {
    return {Result::failed, "the accessibility bus launcher still says accessibility is off"};
  }
  return {Result::switchedOn, ""};
}

}  // namespace desktop

// A private libdbus connection to one bus, registered with a bounded wait.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <string>

namespace desktop::atspi {

struct BusConnectionClose {
  void operator()(DBusConnection* connection) const;
};
// Closed and released when it goes; private, so closing it never disturbs a
// connection another part of the process shares.
using BusConnection = std::unique_ptr<DBusConnection, BusConnectionClose>;

// Connects to `address` and says Hello, waiting at most `timeout` for the
// bus to answer; null when it does not. A lost bus never ends the process,
// and no one message from it may exceed a bound the sender can hold.
BusConnection openBusConnection(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace desktop::atspi

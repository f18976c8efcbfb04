#include "accessibility_session.h"

#include <chrono>

#include "accessibility_bus.h"
#include "bus_connection.h"

namespace desktop::atspi {

namespace {

constexpr auto kBusPatience = std::chrono::seconds(2);

// The run's one accessibility connection and why the last try failed.
struct AccessibilitySession {
  BusConnection connection;
  std::string refusal;
};
AccessibilitySession& session() {
  static AccessibilitySession record;
  return record;
}

}  // namespace

bool accessibilityReady() {
  AccessibilitySession& s = session();
  if (s.connection) return true;
  std::string refused;
  const std::string address = accessibilityBusAddress(kBusPatience, refused);
  if (address.empty()) {
    s.refusal = !refused.empty() ? refused
                                 : "no accessibility bus answers (a desktop session with "
                                   "at-spi2-core running is needed)";
    return false;
  }
  s.connection = openBusConnection(address, kBusPatience);
  if (!s.connection) {
    s.refusal = "accessibility is off: the accessibility bus did not take a connection";
    return false;
  }
  s.refusal.clear();
  return true;
}

std::string accessibilityRefusal() { return session().refusal; }

DBusConnection* accessibilityConnection() { return session().connection.get(); }

}  // namespace desktop::atspi

// This process's connection to the accessibility bus, made once for the run
// whichever session backend asks first.
#pragma once

#include <dbus/dbus.h>

#include <string>

namespace desktop::atspi {

// True once the accessibility bus answers and this process holds its own
// connection to it. A missing bus answers at once with an error; the wait
// only matters for a bus that is alive but slow (a loaded desktop), which
// must not read as "not trusted".
bool accessibilityReady();

// Why the last accessibilityReady() said no, for the user: "" when it did not.
std::string accessibilityRefusal();

// The connection every call to an application goes over; null before
// accessibilityReady() has said yes. The sender is one thread: only it uses
// the connection.
DBusConnection* accessibilityConnection();

}  // namespace desktop::atspi

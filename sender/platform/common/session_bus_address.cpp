/*
 * Takes the address variable first, and otherwise builds an address from the runtime folder if a
 * bus entry exists there: /run/user/1000 gives unix:path=/run/user/1000/bus. Lookup errors count
 * as no bus.
 */
#include "session_bus_address.h"

#include <cstdlib>
#include <filesystem>

namespace desktop {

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

}  // namespace desktop

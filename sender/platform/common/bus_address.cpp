/*
 * Finds the session bus address from the environment, and judges whether an address list names
 * nothing but local sockets. The check cuts the list at ";" into addresses, each address at its
 * first ":" into transport and pairs, and the pairs at ",". The first objection found ends it and
 * travels up as text, an empty string meaning none. The finder does not pass its own result
 * through the check.
 */
#include "bus_address.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

namespace desktop {

std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code ec;
    const auto socket = std::filesystem::path(runtime) / "bus";
    // With the error_code overload a failing lookup counts as no socket instead of throwing.
    if (std::filesystem::exists(socket, ec)) return "unix:path=" + socket.string();
  }
  return {};
}

namespace {

// Keeps empty parts: "a;;b" gives "a", "" and "b", and an empty text gives one empty part, so
// callers must deal with empties themselves.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes a value may carry unescaped; every other byte is written %XX.
bool mayStandUnescaped(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
}

bool validValue(const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%') {
      // Both digits must lie inside the value: in "%4" index 0 + 2 reaches the size 2 and fails,
      // while "%41" has size 3 and passes.
      if (i + 2 >= value.size() || !isHex(value[i + 1]) || !isHex(value[i + 2])) return false;
      i += 2;
    } else if (!mayStandUnescaped(value[i])) {
      return false;
    }
  }
  return true;
}

// One address of the list: "" when it is a local socket.
std::string whyNot(const std::string& entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) return "it is not a D-Bus address";
  const std::string transport = entry.substr(0, colon);
  if (transport != "unix") {
    if (!validValue(transport)) return "it is not a D-Bus address";
    return "it names the transport " + transport;
  }
  std::set<std::string> keys;
  int sockets = 0;
  const std::string rest = entry.substr(colon + 1);
  if (rest.empty()) return "it names no socket";
  for (const std::string& pair : split(rest, ',')) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) return "it is not a D-Bus address";
    const std::string key = pair.substr(0, equals);
    const std::string value = pair.substr(equals + 1);
    // A key other than path, abstract or guid returns on first sight, so a repeated key reported
    // here is one of those three.
    if (!keys.insert(key).second) return "it names " + key + " twice";
    if (value.empty() || !validValue(value)) return "it is not a D-Bus address";
    if (key == "path" || key == "abstract") {
      ++sockets;
    } else if (key != "guid") {
      if (!validValue(key)) return "it is not a D-Bus address";
      return "it names unix:" + key + "=, not a socket's path";
    }
  }
  // A guid alone leaves the count at 0; path plus abstract makes it 2.
  if (sockets != 1) return sockets == 0 ? "it names no socket" : "it names two sockets";
  return "";
}

}  // namespace

std::string whyNotALocalSocket(const std::string& address) {
  int addresses = 0;
  for (const std::string& entry : split(address, ';')) {
    if (entry.empty()) continue;  // "a;" and "a;;b" name no further transport
    if (std::string why = whyNot(entry); !why.empty()) return why;
    ++addresses;
  }
  return addresses == 0 ? "it is empty" : "";
}

}  // namespace desktop

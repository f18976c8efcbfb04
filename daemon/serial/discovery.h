#pragma once

#include <optional>
#include <string>

// The device's path: ZEMBRAD_PORT when set and non-empty, else the first
// "cu.usbmodem*" entry of the device directory (/dev) in byte order, else none.
std::optional<std::string> findPort();

// The same rule over any directory (tests use a temporary one).
std::optional<std::string> findPortIn(const std::string& directory);

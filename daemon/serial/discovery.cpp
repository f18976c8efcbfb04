/*
 * Picks the device's path afresh on each call, from the environment or one pass over a directory,
 * so a changed directory shows at the next call.
 */
#include "serial/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "serial/serial_state.h"

std::optional<std::string> findPortIn(const std::string& directory) {
  const char* configured = std::getenv("ZEMBRAD_PORT");
  if (configured != nullptr && configured[0] != '\0') return std::string(configured);

  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms keep a missing directory from throwing; names found before an error still
  // count.
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("cu.usbmodem")) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;  // a listing error counts as an empty directory
  return directory + "/" + *std::min_element(names.begin(), names.end());
}

std::optional<std::string> findPort() { return findPortIn(serialLink.deviceDirectory); }

// Reads of many accessibility objects at once. Every read is one D-Bus round
// trip to the application; here all requests are sent before the first reply
// is awaited, so a hundred reads cost about one round trip plus the
// application's own work. A read that fails or times out gives none.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace desktop::atspi {

// An object by its address on the bus: the same object compares equal
// whatever handle it was reached through.
struct ObjectAddress {
  std::string busName;
  std::string path;
  bool operator==(const ObjectAddress&) const = default;
  bool operator<(const ObjectAddress& other) const {
    return busName != other.busName ? busName < other.busName : path < other.path;
  }
};
ObjectAddress addressOf(AtspiAccessible* accessible);

struct Extents {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Labels {
  std::string name;
  std::string description;
};

std::vector<std::optional<AtspiRole>> rolesOf(const std::vector<AtspiAccessible*>& objects);
// The state set as AT-SPI's 64 bits (bit n = AtspiStateType n).
std::vector<std::optional<uint64_t>> stateBitsOf(const std::vector<AtspiAccessible*>& objects);
std::vector<std::optional<ObjectAddress>> parentsOf(const std::vector<AtspiAccessible*>& objects);
// State bits of objects given by address (parents need no handle of their own).
std::vector<std::optional<uint64_t>> stateBitsAt(AtspiAccessible* sameApplication,
                                                 const std::vector<ObjectAddress>& objects);
// Screen coordinates.
std::vector<std::optional<Extents>> extentsOf(const std::vector<AtspiAccessible*>& objects);
std::vector<std::optional<Labels>> labelsOf(const std::vector<AtspiAccessible*>& objects);

inline bool hasState(uint64_t bits, AtspiStateType state) { return (bits >> state) & 1u; }

}  // namespace desktop::atspi

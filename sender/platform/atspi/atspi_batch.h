// Reads of many accessibility objects at once (see bus_calls.h): each list
// is asked for together and answered in the same order. A read that fails or
// times out gives none.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "object_address.h"
#include "reply_reading.h"

namespace desktop::atspi {

using Addresses = std::vector<ObjectAddress>;

struct Labels {
  std::string name;
  std::string description;
};

std::vector<std::optional<AtspiRole>> rolesOf(const Addresses& objects);
// The state set as AT-SPI's 64 bits (bit n = AtspiStateType n).
std::vector<std::optional<uint64_t>> stateBitsOf(const Addresses& objects);
std::vector<std::optional<ObjectAddress>> parentsOf(const Addresses& objects);
// The D-Bus names of the interfaces each object implements.
std::vector<std::optional<std::vector<std::string>>> interfacesOf(const Addresses& objects);
std::vector<std::optional<Addresses>> childrenOf(const Addresses& objects);
// Screen coordinates.
std::vector<std::optional<Extents>> extentsOf(const Addresses& objects);
std::vector<std::optional<Labels>> labelsOf(const Addresses& objects);

inline bool hasState(uint64_t bits, AtspiStateType state) { return (bits >> state) & 1u; }

}  // namespace desktop::atspi

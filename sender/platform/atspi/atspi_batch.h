// Reads of many accessibility objects at once (see bus_calls.h): each list
// is asked for together and answered in the same order. A read that fails or
// times out gives none.
#pragma once

#include <atspi/atspi-constants.h>

#include <chrono>
#include <cstdint>
#include <map>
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

// The application's work on the whole text grows with it: reading a prompt
// of 400 kB back takes GTK 170-350 ms on an idle machine here, several times
// that under load. Text reads and writes may wait this long; still bounded.
inline constexpr std::chrono::milliseconds kTextPatience{3000};

// Each object's whole text (Text: its length, then the characters up to
// it); none past kMaxTextCharacters. Waits as a text read does.
inline constexpr int32_t kMaxTextCharacters = 4 << 20;
std::vector<std::optional<std::string>> textsOf(const Addresses& objects,
                                               std::chrono::milliseconds patience);
// The objects each object's embedded-object characters stand for, in their
// order (Hypertext's links, then each link's object); none for an object
// without Hypertext. At most kMaxLinks links of each.
inline constexpr int32_t kMaxLinks = 4096;
std::vector<std::optional<Addresses>> embeddedObjectsOf(const Addresses& objects);
// Each object's attributes ("display", "tag", ...).
std::vector<std::optional<std::map<std::string, std::string>>> objectAttributesOf(
    const Addresses& objects);

inline bool hasState(uint64_t bits, AtspiStateType state) { return (bits >> state) & 1u; }

}  // namespace desktop::atspi

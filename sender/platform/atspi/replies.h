// What the applications answer over the bus, read without trusting it: one
// reply's arguments by their shape, and many calls sent together and their
// replies matched to them (a batch).
#pragma once

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/bus.h"

namespace desktop::atspi {

// Reading the values of AT-SPI replies. Each reader checks the type it finds
// and gives none on anything else: a reply is another process's word.
struct Extents {
  int x = 0, y = 0, width = 0, height = 0;
};

// How many entries of one list reply are read at most.
inline constexpr size_t kMaxListEntries = 100000;

std::optional<uint32_t> readUint32(DBusMessageIter& iter);
std::optional<int32_t> readInt32(DBusMessageIter& iter);
std::optional<bool> readBool(DBusMessageIter& iter);
// A string or an object path.
std::optional<std::string> readString(DBusMessageIter& iter);
// au: AT-SPI's state set, bit n = state n, from its two words.
std::optional<uint64_t> readStateBits(DBusMessageIter& iter);
// (so)
std::optional<ObjectAddress> readAddress(DBusMessageIter& iter);
// a(so)
std::optional<std::vector<ObjectAddress>> readAddresses(DBusMessageIter& iter);
// as
std::optional<std::vector<std::string>> readStrings(DBusMessageIter& iter);
// a{ss}: an object's attributes ("display" -> "block", ...); the first of
// a repeated name counts.
std::optional<std::map<std::string, std::string>> readStringMap(DBusMessageIter& iter);
// (iiii)
std::optional<Extents> readExtents(DBusMessageIter& iter);

// Looks into a variant, then reads its value with `read`.
template <typename Read>
auto readVariant(DBusMessageIter& iter, Read read) -> decltype(read(iter)) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) return std::nullopt;
  DBusMessageIter inner;
  dbus_message_iter_recurse(&iter, &inner);
  return read(inner);
}

// The reply's first value read with `read`; none for no reply.
template <typename Read>
auto readReply(DBusMessage* reply, Read read) -> decltype(read(std::declval<DBusMessageIter&>())) {
  DBusMessageIter iter;
  if (!reply || !dbus_message_iter_init(reply, &iter)) return std::nullopt;
  return read(iter);
}

// Reads of many accessibility objects at once (see bus.h): each list
// is asked for together and answered in the same order. A read that fails or
// times out gives none.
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

// Reading the values of AT-SPI replies. Each reader checks the type it finds
// and gives none on anything else: a reply is another process's word.
#pragma once

#include <dbus/dbus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "object_address.h"

namespace desktop::atspi {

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

}  // namespace desktop::atspi

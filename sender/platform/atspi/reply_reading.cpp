#include "reply_reading.h"

namespace desktop::atspi {

namespace {

template <typename T>
std::optional<T> readBasic(DBusMessageIter& iter, int type) {
  if (dbus_message_iter_get_arg_type(&iter) != type) return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

// Reads each entry of an array with `read`; none when one entry is not of
// the kind asked for.
template <typename Read>
auto readArray(DBusMessageIter& iter, int elementType, Read read)
    -> std::optional<std::vector<typename decltype(read(iter))::value_type>> {
  using Value = typename decltype(read(iter))::value_type;
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&iter) != elementType) {
    return std::nullopt;
  }
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  std::vector<Value> values;
  while (dbus_message_iter_get_arg_type(&entries) != DBUS_TYPE_INVALID &&
         values.size() < kMaxListEntries) {
    auto value = read(entries);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
    dbus_message_iter_next(&entries);
  }
  return values;
}

}  // namespace

std::optional<uint32_t> readUint32(DBusMessageIter& iter) {
  return readBasic<dbus_uint32_t>(iter, DBUS_TYPE_UINT32);
}

std::optional<int32_t> readInt32(DBusMessageIter& iter) {
  return readBasic<dbus_int32_t>(iter, DBUS_TYPE_INT32);
}

std::optional<bool> readBool(DBusMessageIter& iter) {
  auto value = readBasic<dbus_bool_t>(iter, DBUS_TYPE_BOOLEAN);
  if (!value) return std::nullopt;
  return *value != 0;
}

std::optional<std::string> readString(DBusMessageIter& iter) {
  const int type = dbus_message_iter_get_arg_type(&iter);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
  const char* text = nullptr;
  dbus_message_iter_get_basic(&iter, &text);
  return std::string(text ? text : "");
}

std::optional<uint64_t> readStateBits(DBusMessageIter& iter) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_UINT32) {
    return std::nullopt;
  }
  DBusMessageIter words;
  dbus_message_iter_recurse(&iter, &words);
  uint64_t bits = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
       ++word) {
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(&words, &value);
    bits |= static_cast<uint64_t>(value) << (32 * word);
    dbus_message_iter_next(&words);
  }
  return bits;
}

std::optional<ObjectAddress> readAddress(DBusMessageIter& iter) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  auto busName = readString(fields);
  if (!busName || !dbus_message_iter_next(&fields)) return std::nullopt;
  auto path = readString(fields);
  if (!path) return std::nullopt;
  return ObjectAddress{std::move(*busName), std::move(*path)};
}

std::optional<std::vector<ObjectAddress>> readAddresses(DBusMessageIter& iter) {
  return readArray(iter, DBUS_TYPE_STRUCT, readAddress);
}

std::optional<std::vector<std::string>> readStrings(DBusMessageIter& iter) {
  return readArray(iter, DBUS_TYPE_STRING, readString);
}

std::optional<std::map<std::string, std::string>> readStringMap(DBusMessageIter& iter) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_DICT_ENTRY) {
    return std::nullopt;
  }
  DBusMessageIter entries;
  dbus_message_iter_recurse(&iter, &entries);
  std::map<std::string, std::string> values;
  for (size_t n = 0; n < kMaxListEntries &&
                     dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
       ++n, dbus_message_iter_next(&entries)) {
    DBusMessageIter pair;
    dbus_message_iter_recurse(&entries, &pair);
    auto name = readString(pair);
    if (!name || !dbus_message_iter_next(&pair)) continue;
    auto value = readString(pair);
    if (value) values.emplace(std::move(*name), std::move(*value));
  }
  return values;
}

std::optional<Extents> readExtents(DBusMessageIter& iter) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  int values[4] = {0, 0, 0, 0};
  for (int& value : values) {
    auto number = readInt32(fields);
    if (!number) return std::nullopt;
    value = *number;
    dbus_message_iter_next(&fields);
  }
  return Extents{values[0], values[1], values[2], values[3]};
}

}  // namespace desktop::atspi

#include "replies.h"

#include <algorithm>

#include "platform/atspi/bus.h"
#include "platform/atspi/elements.h"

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
  for (size_t n = 0;
       n < kMaxListEntries && dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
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

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kHypertext = "org.a11y.atspi.Hypertext";

// One call per object, made by `call`; each reply read with `read`.
template <typename MakeCall, typename Read>
auto askEach(const Addresses& objects, MakeCall call, Read read)
    -> std::vector<decltype(readReply(nullptr, read))> {
  std::vector<Message> calls;
  calls.reserve(objects.size());
  for (const ObjectAddress& object : objects) calls.push_back(call(object));
  std::vector<Message> replies = callAll(std::move(calls));
  std::vector<decltype(readReply(nullptr, read))> values;
  values.reserve(replies.size());
  for (const Message& reply : replies) values.push_back(readReply(reply.get(), read));
  return values;
}

template <typename Read>
auto askEach(const Addresses& objects, const char* interface, const char* method, Read read) {
  return askEach(
      objects, [&](const ObjectAddress& o) { return methodCall(o, interface, method); }, read);
}

}  // namespace

std::vector<std::optional<AtspiRole>> rolesOf(const Addresses& objects) {
  return askEach(objects, kAccessible, "GetRole",
                 [](DBusMessageIter& iter) -> std::optional<AtspiRole> {
                   auto role = readUint32(iter);
                   if (!role) return std::nullopt;
                   return roleFromNumber(*role);
                 });
}

std::vector<std::optional<uint64_t>> stateBitsOf(const Addresses& objects) {
  return askEach(objects, kAccessible, "GetState", readStateBits);
}

std::vector<std::optional<ObjectAddress>> parentsOf(const Addresses& objects) {
  return askEach(
      objects, [](const ObjectAddress& o) { return propertyGet(o, kAccessible, "Parent"); },
      [](DBusMessageIter& iter) { return readVariant(iter, readAddress); });
}

std::vector<std::optional<std::vector<std::string>>> interfacesOf(const Addresses& objects) {
  return askEach(objects, kAccessible, "GetInterfaces", readStrings);
}

std::vector<std::optional<Addresses>> childrenOf(const Addresses& objects) {
  return askEach(objects, kAccessible, "GetChildren", readAddresses);
}

std::vector<std::optional<Extents>> extentsOf(const Addresses& objects) {
  return askEach(
      objects,
      [](const ObjectAddress& o) {
        Message call = methodCall(o, "org.a11y.atspi.Component", "GetExtents");
        const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        if (call &&
            !dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID)) {
          return Message();
        }
        return call;
      },
      readExtents);
}

std::vector<std::optional<std::string>> textsOf(const Addresses& objects,
                                                std::chrono::milliseconds patience) {
  std::vector<Message> counts;
  for (const ObjectAddress& o : objects) counts.push_back(propertyGet(o, kText, "CharacterCount"));
  const std::vector<Message> countReplies = callAll(std::move(counts), patience);
  std::vector<Message> calls;
  for (size_t i = 0; i < objects.size(); ++i) {
    const auto count = readReply(
        countReplies[i].get(), [](DBusMessageIter& iter) { return readVariant(iter, readInt32); });
    Message call;
    if (count && *count >= 0 && *count <= kMaxTextCharacters) {
      call = methodCall(objects[i], kText, "GetText");
      const dbus_int32_t start = 0, end = *count;
      if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32,
                                            &end, DBUS_TYPE_INVALID)) {
        call.reset();
      }
    }
    calls.push_back(std::move(call));
  }
  const std::vector<Message> replies = callAll(std::move(calls), patience);
  std::vector<std::optional<std::string>> texts;
  texts.reserve(replies.size());
  for (const Message& reply : replies) texts.push_back(readReply(reply.get(), readString));
  return texts;
}

std::vector<std::optional<Addresses>> embeddedObjectsOf(const Addresses& objects) {
  const auto counts = askEach(objects, kHypertext, "GetNLinks", readInt32);
  // Every link of every object in one batch, then every link's object.
  std::vector<Message> linkCalls;
  std::vector<size_t> owner;
  for (size_t i = 0; i < objects.size(); ++i) {
    const int32_t links = counts[i] ? std::clamp(*counts[i], 0, kMaxLinks) : 0;
    for (dbus_int32_t k = 0; k < links; ++k) {
      Message call = methodCall(objects[i], kHypertext, "GetLink");
      if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &k, DBUS_TYPE_INVALID)) {
        call.reset();
      }
      linkCalls.push_back(std::move(call));
      owner.push_back(i);
    }
  }
  const std::vector<Message> linkReplies = callAll(std::move(linkCalls));
  std::vector<Message> objectCalls;
  for (const Message& reply : linkReplies) {
    Message call;
    if (const auto link = readReply(reply.get(), readAddress)) {
      call = methodCall(*link, "org.a11y.atspi.Hyperlink", "GetObject");
      const dbus_int32_t first = 0;
      if (call &&
          !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID)) {
        call.reset();
      }
    }
    objectCalls.push_back(std::move(call));
  }
  const std::vector<Message> objectReplies = callAll(std::move(objectCalls));
  std::vector<std::optional<Addresses>> result(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    if (counts[i]) result[i].emplace();
  }
  for (size_t n = 0; n < objectReplies.size(); ++n) {
    // A link that does not answer keeps its place, empty: the characters
    // after it still stand for the objects after it.
    result[owner[n]]->push_back(
        readReply(objectReplies[n].get(), readAddress).value_or(ObjectAddress{}));
  }
  return result;
}

std::vector<std::optional<std::map<std::string, std::string>>> objectAttributesOf(
    const Addresses& objects) {
  return askEach(objects, kAccessible, "GetAttributes", readStringMap);
}

std::vector<std::optional<Labels>> labelsOf(const Addresses& objects) {
  // Two property reads each, all sent together. Not GetAll: some toolkits
  // (Qt's bridge) leave the name out of it.
  std::vector<Message> calls;
  calls.reserve(objects.size() * 2);
  for (const ObjectAddress& object : objects) {
    calls.push_back(propertyGet(object, kAccessible, "Name"));
    calls.push_back(propertyGet(object, kAccessible, "Description"));
  }
  const std::vector<Message> replies = callAll(std::move(calls));
  const auto text = [](DBusMessageIter& iter) { return readVariant(iter, readString); };
  std::vector<std::optional<Labels>> labels;
  labels.reserve(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    auto name = readReply(replies[2 * i].get(), text);
    auto description = readReply(replies[2 * i + 1].get(), text);
    if (!name && !description) {
      labels.emplace_back();
      continue;
    }
    labels.push_back(Labels{name.value_or(""), description.value_or("")});
  }
  return labels;
}

}  // namespace desktop::atspi

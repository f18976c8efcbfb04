#include "atspi_batch.h"

#include <algorithm>

#include "bus_calls.h"
#include "role_mapping.h"

namespace desktop::atspi {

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
    const auto count = readReply(countReplies[i].get(),
                                 [](DBusMessageIter& iter) { return readVariant(iter, readInt32); });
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
      if (call &&
          !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &k, DBUS_TYPE_INVALID)) {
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

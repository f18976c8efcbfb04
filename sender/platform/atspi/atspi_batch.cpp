#include "atspi_batch.h"

#include "bus_calls.h"
#include "role_mapping.h"

namespace desktop::atspi {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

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

#include "atspi_batch.h"

#include <dbus/dbus.h>

#include <cstring>
#include <set>

namespace desktop::atspi {

namespace {

// libatspi's own patience with an application; the requests of one batch
// wait side by side, so a hung application costs this once, not per read.
constexpr int kReplyPatienceMs = 800;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

struct Request {
  DBusConnection* connection = nullptr;
  DBusMessage* message = nullptr;
};

DBusConnection* connectionOf(AtspiAccessible* accessible) {
  const AtspiObject* object = ATSPI_OBJECT(accessible);
  return object->app ? object->app->bus : nullptr;
}

Request call(AtspiAccessible* accessible, const ObjectAddress& address, const char* interface,
             const char* method) {
  Request request;
  if (!accessible || address.busName.empty() || address.path.empty()) return request;
  request.connection = connectionOf(accessible);
  if (!request.connection) return request;
  request.message = dbus_message_new_method_call(address.busName.c_str(), address.path.c_str(),
                                                 interface, method);
  return request;
}

Request call(AtspiAccessible* accessible, const char* interface, const char* method) {
  return call(accessible, accessible ? addressOf(accessible) : ObjectAddress{}, interface, method);
}

// Sends every request, then collects the replies in order. A reply that is
// an error, or none within the patience, is null. Takes the messages.
std::vector<DBusMessage*> callAll(const std::vector<Request>& requests) {
  std::vector<DBusPendingCall*> pending(requests.size(), nullptr);
  std::set<DBusConnection*> used;
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    if (!r.message) continue;
    if (r.connection &&
        dbus_connection_send_with_reply(r.connection, r.message, &pending[i], kReplyPatienceMs)) {
      used.insert(r.connection);
    }
    dbus_message_unref(r.message);
  }
  for (DBusConnection* connection : used) dbus_connection_flush(connection);
  std::vector<DBusMessage*> replies(requests.size(), nullptr);
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!pending[i]) continue;
    dbus_pending_call_block(pending[i]);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending[i]);
    dbus_pending_call_unref(pending[i]);
    if (reply && dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      dbus_message_unref(reply);
      reply = nullptr;
    }
    replies[i] = reply;
  }
  return replies;
}

// Reads each reply with `read` and lets the reply go.
template <typename T, typename Read>
std::vector<std::optional<T>> readReplies(const std::vector<DBusMessage*>& replies, Read read) {
  std::vector<std::optional<T>> values;
  values.reserve(replies.size());
  for (DBusMessage* reply : replies) {
    std::optional<T> value;
    DBusMessageIter iter;
    if (reply && dbus_message_iter_init(reply, &iter)) value = read(iter);
    if (reply) dbus_message_unref(reply);
    values.push_back(std::move(value));
  }
  return values;
}

void appendString(DBusMessage* message, const char* text) {
  if (message) dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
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

std::string readString(DBusMessageIter& iter) {
  const int type = dbus_message_iter_get_arg_type(&iter);
  if (type != DBUS_TYPE_STRING && type != DBUS_TYPE_OBJECT_PATH) return "";
  const char* text = nullptr;
  dbus_message_iter_get_basic(&iter, &text);
  return text ? text : "";
}

}  // namespace

ObjectAddress addressOf(AtspiAccessible* accessible) {
  const AtspiObject* object = ATSPI_OBJECT(accessible);
  ObjectAddress address;
  if (object->app && object->app->bus_name) address.busName = object->app->bus_name;
  if (object->path) address.path = object->path;
  return address;
}

std::vector<std::optional<AtspiRole>> rolesOf(const std::vector<AtspiAccessible*>& objects) {
  std::vector<Request> requests;
  for (AtspiAccessible* object : objects) requests.push_back(call(object, kAccessible, "GetRole"));
  return readReplies<AtspiRole>(callAll(requests),
                                [](DBusMessageIter& iter) -> std::optional<AtspiRole> {
                                  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32)
                                    return std::nullopt;
                                  dbus_uint32_t role = 0;
                                  dbus_message_iter_get_basic(&iter, &role);
                                  return static_cast<AtspiRole>(role);
                                });
}

std::vector<std::optional<uint64_t>> stateBitsOf(const std::vector<AtspiAccessible*>& objects) {
  std::vector<Request> requests;
  for (AtspiAccessible* object : objects) requests.push_back(call(object, kAccessible, "GetState"));
  return readReplies<uint64_t>(callAll(requests), readStateBits);
}

std::vector<std::optional<uint64_t>> stateBitsAt(AtspiAccessible* sameApplication,
                                                 const std::vector<ObjectAddress>& objects) {
  std::vector<Request> requests;
  for (const ObjectAddress& address : objects) {
    requests.push_back(call(sameApplication, address, kAccessible, "GetState"));
  }
  return readReplies<uint64_t>(callAll(requests), readStateBits);
}

std::vector<std::optional<ObjectAddress>> parentsOf(const std::vector<AtspiAccessible*>& objects) {
  std::vector<Request> requests;
  for (AtspiAccessible* object : objects) {
    Request request = call(object, kProperties, "Get");
    appendString(request.message, kAccessible);
    appendString(request.message, "Parent");
    requests.push_back(request);
  }
  // A variant holding (so): the parent's bus name and path.
  return readReplies<ObjectAddress>(
      callAll(requests), [](DBusMessageIter& iter) -> std::optional<ObjectAddress> {
        if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) return std::nullopt;
        DBusMessageIter variant, fields;
        dbus_message_iter_recurse(&iter, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRUCT) return std::nullopt;
        dbus_message_iter_recurse(&variant, &fields);
        ObjectAddress parent;
        parent.busName = readString(fields);
        if (!dbus_message_iter_next(&fields)) return std::nullopt;
        parent.path = readString(fields);
        return parent;
      });
}

std::vector<std::optional<Extents>> extentsOf(const std::vector<AtspiAccessible*>& objects) {
  std::vector<Request> requests;
  for (AtspiAccessible* object : objects) {
    Request request = call(object, "org.a11y.atspi.Component", "GetExtents");
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    if (request.message) {
      dbus_message_append_args(request.message, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    }
    requests.push_back(request);
  }
  return readReplies<Extents>(callAll(requests),
                              [](DBusMessageIter& iter) -> std::optional<Extents> {
                                if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT)
                                  return std::nullopt;
                                DBusMessageIter fields;
                                dbus_message_iter_recurse(&iter, &fields);
                                int values[4] = {0, 0, 0, 0};
                                for (int& value : values) {
                                  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32)
                                    return std::nullopt;
                                  dbus_int32_t number = 0;
                                  dbus_message_iter_get_basic(&fields, &number);
                                  value = number;
                                  dbus_message_iter_next(&fields);
                                }
                                return Extents{values[0], values[1], values[2], values[3]};
                              });
}

std::vector<std::optional<Labels>> labelsOf(const std::vector<AtspiAccessible*>& objects) {
  std::vector<Request> requests;
  for (AtspiAccessible* object : objects) {
    Request request = call(object, kProperties, "GetAll");
    appendString(request.message, kAccessible);
    requests.push_back(request);
  }
  // a{sv}: only "Name" and "Description" are of use here.
  return readReplies<Labels>(callAll(requests),
                             [](DBusMessageIter& iter) -> std::optional<Labels> {
                               if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
                                 return std::nullopt;
                               Labels labels;
                               DBusMessageIter entries;
                               dbus_message_iter_recurse(&iter, &entries);
                               while (dbus_message_iter_get_arg_type(&entries) ==
                                      DBUS_TYPE_DICT_ENTRY) {
                                 DBusMessageIter entry, value;
                                 dbus_message_iter_recurse(&entries, &entry);
                                 const std::string key = readString(entry);
                                 if (dbus_message_iter_next(&entry) &&
                                     dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
                                   dbus_message_iter_recurse(&entry, &value);
                                   if (key == "Name") labels.name = readString(value);
                                   if (key == "Description") labels.description = readString(value);
                                 }
                                 dbus_message_iter_next(&entries);
                               }
                               return labels;
                             });
}

}  // namespace desktop::atspi

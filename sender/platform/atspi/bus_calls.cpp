#include "bus_calls.h"

#include "accessibility_session.h"

namespace desktop::atspi {

Message methodCall(const ObjectAddress& to, const char* interface, const char* method) {
  if (to.empty()) return nullptr;
  // libdbus would abort the process on a malformed name or path.
  if (!dbus_validate_bus_name(to.busName.c_str(), nullptr) ||
      !dbus_validate_path(to.path.c_str(), nullptr)) {
    return nullptr;
  }
  return Message(
      dbus_message_new_method_call(to.busName.c_str(), to.path.c_str(), interface, method));
}

Message propertyGet(const ObjectAddress& to, const char* interface, const char* property) {
  Message call = methodCall(to, DBUS_INTERFACE_PROPERTIES, "Get");
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface,
                                        DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID)) {
    return nullptr;
  }
  return call;
}

std::vector<Message> callAll(std::vector<Message> calls, std::chrono::milliseconds patience) {
  std::vector<Message> replies(calls.size());
  DBusConnection* connection = accessibilityConnection();
  if (!connection) return replies;
  std::vector<DBusPendingCall*> pending(calls.size(), nullptr);
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i]) continue;
    if (!dbus_connection_send_with_reply(connection, calls[i].get(), &pending[i],
                                         static_cast<int>(patience.count()))) {
      pending[i] = nullptr;
    }
  }
  dbus_connection_flush(connection);
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!pending[i]) continue;
    dbus_pending_call_block(pending[i]);
    Message reply(dbus_pending_call_steal_reply(pending[i]));
    dbus_pending_call_unref(pending[i]);
    if (reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      replies[i] = std::move(reply);
    }
  }
  return replies;
}

Message callOne(Message call, std::chrono::milliseconds patience) {
  std::vector<Message> calls;
  calls.push_back(std::move(call));
  return std::move(callAll(std::move(calls), patience).front());
}

}  // namespace desktop::atspi

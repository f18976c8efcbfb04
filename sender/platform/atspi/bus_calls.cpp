#include "bus_calls.h"

#include <algorithm>
#include <map>
#include <string>

#include "accessibility_session.h"
#include "conversation_budget.h"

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

namespace {

struct Awaited {
  size_t index;        // where its reply goes
  std::string callee;  // the unique name called, "" for a well-known one
};

// Takes every message that has arrived off the connection: the replies
// awaited go to their place, everything else (signals, calls to this
// process, late replies to an earlier batch) is dropped as it comes, so
// nothing piles up however much an application sends.
void takeArrived(DBusConnection* connection, std::map<dbus_uint32_t, Awaited>& awaited,
                 std::vector<Message>& replies) {
  while (DBusMessage* arrived = dbus_connection_pop_message(connection)) {
    Message message(arrived);
    const int type = dbus_message_get_type(arrived);
    if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) continue;
    const auto it = awaited.find(dbus_message_get_reply_serial(arrived));
    if (it == awaited.end()) continue;
    const char* sender = dbus_message_get_sender(arrived);
    if (!it->second.callee.empty() && (!sender || it->second.callee != sender)) continue;
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) replies[it->second.index] = std::move(message);
    awaited.erase(it);
  }
}

}  // namespace

std::vector<Message> callAll(std::vector<Message> calls, std::chrono::milliseconds patience) {
  std::vector<Message> replies(calls.size());
  DBusConnection* connection = accessibilityConnection();
  const std::chrono::milliseconds left = conversationTimeLeft();
  if (!connection || left <= std::chrono::milliseconds::zero()) return replies;

  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::min(patience, left);
  std::map<dbus_uint32_t, Awaited> awaited;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (!calls[i]) continue;
    dbus_uint32_t serial = 0;
    if (!dbus_connection_send(connection, calls[i].get(), &serial)) continue;
    const char* callee = dbus_message_get_destination(calls[i].get());
    awaited[serial] = {i, callee && callee[0] == ':' ? callee : ""};
  }
  // One deadline for the whole batch: the calls wait side by side.
  for (;;) {
    takeArrived(connection, awaited, replies);
    const auto now = std::chrono::steady_clock::now();
    if (awaited.empty() || now >= deadline) break;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!dbus_connection_read_write(connection, static_cast<int>(wait.count()))) break;
  }
  spendConversationTime(std::chrono::steady_clock::now() - start);
  return replies;
}

Message callOne(Message call, std::chrono::milliseconds patience) {
  std::vector<Message> calls;
  calls.push_back(std::move(call));
  return std::move(callAll(std::move(calls), patience).front());
}

}  // namespace desktop::atspi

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
using AwaitedCalls = std::map<dbus_uint32_t, Awaited>;

// A call kept by callUnrepeated after its wait ran out.
struct UnansweredCall {
  std::string key;
  dbus_uint32_t serial;
  std::string callee;
  bool arrived = false;  // its reply came, after all
  Message reply;         // that reply; null for an error
};

// The calls kept, oldest first. Only the sender's one thread touches them.
std::vector<UnansweredCall>& unansweredCalls() {
  static std::vector<UnansweredCall> record;
  return record;
}

bool fromCallee(DBusMessage* message, const std::string& callee) {
  const char* sender = dbus_message_get_sender(message);
  return callee.empty() || (sender && callee == sender);
}

// Takes every message that has arrived off the connection: the replies
// awaited go to their place, those to a kept call stay with it, everything
// else (signals, calls to this process, late replies to an earlier batch)
// is dropped as it comes, so nothing piles up however much an application
// sends.
void takeArrived(DBusConnection* connection, AwaitedCalls& awaited,
                 std::vector<Message>& replies) {
  while (DBusMessage* arrived = dbus_connection_pop_message(connection)) {
    Message message(arrived);
    const int type = dbus_message_get_type(arrived);
    if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) continue;
    const dbus_uint32_t serial = dbus_message_get_reply_serial(arrived);
    const auto it = awaited.find(serial);
    if (it == awaited.end()) {
      for (UnansweredCall& kept : unansweredCalls()) {
        if (kept.serial != serial || kept.arrived || !fromCallee(arrived, kept.callee)) continue;
        kept.arrived = true;
        if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) kept.reply = std::move(message);
        break;
      }
      continue;
    }
    if (!fromCallee(arrived, it->second.callee)) continue;
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN) replies[it->second.index] = std::move(message);
    awaited.erase(it);
  }
}

// Sends the call; false when it could not be queued.
bool send(DBusConnection* connection, const Message& call, size_t index, AwaitedCalls& awaited) {
  dbus_uint32_t serial = 0;
  if (!call || !dbus_connection_send(connection, call.get(), &serial)) return false;
  const char* callee = dbus_message_get_destination(call.get());
  awaited[serial] = {index, callee && callee[0] == ':' ? callee : ""};
  return true;
}

// Collects replies until none is awaited or the patience (or what is left
// of the budget) runs out; the time waited is taken off the budget.
void awaitReplies(DBusConnection* connection, AwaitedCalls& awaited, std::vector<Message>& replies,
                  std::chrono::steady_clock::time_point start,
                  std::chrono::milliseconds patience) {
  const auto deadline = start + std::min(patience, conversationTimeLeft());
  // One deadline for the whole batch: the calls wait side by side.
  for (;;) {
    takeArrived(connection, awaited, replies);
    const auto now = std::chrono::steady_clock::now();
    if (awaited.empty() || now >= deadline) break;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!dbus_connection_read_write(connection, static_cast<int>(wait.count()))) break;
  }
  spendConversationTime(std::chrono::steady_clock::now() - start);
}

}  // namespace

std::vector<Message> callAll(std::vector<Message> calls, std::chrono::milliseconds patience) {
  std::vector<Message> replies(calls.size());
  DBusConnection* connection = accessibilityConnection();
  if (!connection || conversationTimeLeft() <= std::chrono::milliseconds::zero()) return replies;

  const auto start = std::chrono::steady_clock::now();
  AwaitedCalls awaited;
  for (size_t i = 0; i < calls.size(); ++i) send(connection, calls[i], i, awaited);
  awaitReplies(connection, awaited, replies, start, patience);
  return replies;
}

Message callOne(Message call, std::chrono::milliseconds patience) {
  std::vector<Message> calls;
  calls.push_back(std::move(call));
  return std::move(callAll(std::move(calls), patience).front());
}

Message callUnrepeated(const std::string& key, Message call, std::chrono::milliseconds patience) {
  DBusConnection* connection = accessibilityConnection();
  if (!connection || conversationTimeLeft() <= std::chrono::milliseconds::zero()) return nullptr;

  auto& kept = unansweredCalls();
  const auto earlier = std::find_if(kept.begin(), kept.end(),
                                    [&](const UnansweredCall& c) { return c.key == key; });
  AwaitedCalls awaited;
  std::vector<Message> replies(1);
  if (earlier != kept.end()) {
    // Awaited in place of a new call, unless an earlier wait already took its reply.
    UnansweredCall taken = std::move(*earlier);
    kept.erase(earlier);
    if (taken.arrived) return std::move(taken.reply);
    awaited[taken.serial] = {0, taken.callee};
  } else if (!send(connection, call, 0, awaited)) {
    return nullptr;
  }
  awaitReplies(connection, awaited, replies, std::chrono::steady_clock::now(), patience);
  if (!awaited.empty()) {
    if (kept.size() >= kUnansweredCap) kept.erase(kept.begin());
    const auto& [serial, still] = *awaited.begin();
    kept.push_back({key, serial, still.callee, false, nullptr});
  }
  return std::move(replies.front());
}

void forgetUnansweredCalls() { unansweredCalls().clear(); }

}  // namespace desktop::atspi

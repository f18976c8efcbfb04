#include "bus.h"

#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "platform/common/bus_address.h"

namespace desktop::atspi {

namespace {

// The largest reply the sender reads: far above any answer it asks for (a
// Collection query over thousands of elements is tens of kilobytes).
constexpr long kMaxMessageBytes = 32L * 1024 * 1024;

}  // namespace

void BusConnectionClose::operator()(DBusConnection* connection) const {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

BusConnection openBusConnection(const std::string& address, std::chrono::milliseconds timeout) {
  DBusError error;
  dbus_error_init(&error);
  BusConnection connection(dbus_connection_open_private(address.c_str(), &error));
  dbus_error_free(&error);
  if (!connection) return nullptr;
  dbus_connection_set_exit_on_disconnect(connection.get(), false);
  dbus_connection_set_max_message_size(connection.get(), kMaxMessageBytes);

  // Hello by hand: the library's own registration waits as long as it likes.
  DBusMessage* hello =
      dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
  if (!hello) return nullptr;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(
      connection.get(), hello, static_cast<int>(timeout.count()), &error);
  dbus_message_unref(hello);
  const char* uniqueName = nullptr;
  const bool named =
      reply &&
      dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &uniqueName, DBUS_TYPE_INVALID) &&
      uniqueName && dbus_bus_set_unique_name(connection.get(), uniqueName);
  if (reply) dbus_message_unref(reply);
  dbus_error_free(&error);
  if (!named) return nullptr;
  return connection;
}

namespace {

// Enough of a refused address to recognise it.
constexpr size_t kShownAddressBytes = 200;

}  // namespace

std::string accessibilityBusAddress(std::chrono::milliseconds timeout, std::string& refused) {
  refused.clear();
  if (const char* direct = std::getenv("AT_SPI_BUS_ADDRESS"); direct && *direct) return direct;

  const std::string address = sessionBusAddress();
  if (address.empty()) return {};
  BusConnection connection = openBusConnection(address, timeout);
  if (!connection) return {};

  DBusMessage* call =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  std::string busAddress;
  if (call) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(
        connection.get(), call, static_cast<int>(timeout.count()), &error);
    if (reply) {
      const char* text = nullptr;
      if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) &&
          text) {
        busAddress = text;
      }
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    dbus_message_unref(call);
  }
  if (busAddress.empty()) return busAddress;
  if (const std::string why = whyNotALocalSocket(busAddress); !why.empty()) {
    const std::string shown = busAddress.size() > kShownAddressBytes
                                  ? busAddress.substr(0, kShownAddressBytes) + "..."
                                  : busAddress;
    refused = "the accessibility bus's address from org.a11y.Bus is not a local socket (" + why +
              "): " + shown + ", not connected";
    return {};
  }
  return busAddress;
}

namespace {

constexpr auto kBusPatience = std::chrono::seconds(2);

// The run's one accessibility connection and why the last try failed.
struct AccessibilitySession {
  BusConnection connection;
  std::string refusal;
};
AccessibilitySession& session() {
  static AccessibilitySession record;
  return record;
}

}  // namespace

bool accessibilityReady() {
  AccessibilitySession& s = session();
  if (s.connection) return true;
  std::string refused;
  const std::string address = accessibilityBusAddress(kBusPatience, refused);
  if (address.empty()) {
    s.refusal = !refused.empty() ? refused
                                 : "no accessibility bus answers (a desktop session with "
                                   "at-spi2-core running is needed)";
    return false;
  }
  s.connection = openBusConnection(address, kBusPatience);
  if (!s.connection) {
    s.refusal = "accessibility is off: the accessibility bus did not take a connection";
    return false;
  }
  s.refusal.clear();
  return true;
}

std::string accessibilityRefusal() { return session().refusal; }

DBusConnection* accessibilityConnection() { return session().connection.get(); }

namespace {

// The run's one budget; only the sender's one thread touches it.
struct ConversationBudget {
  std::chrono::steady_clock::duration left = kConversationBudget;
  std::chrono::milliseconds granted = kConversationBudget;
  bool said = false;  // the line about a spent budget went out
};
ConversationBudget& budget() {
  static ConversationBudget record;
  return record;
}

}  // namespace

std::chrono::milliseconds conversationTimeLeft() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(budget().left);
}

void spendConversationTime(std::chrono::steady_clock::duration waited) {
  ConversationBudget& b = budget();
  // Less than a millisecond left is none: no batch could wait on it.
  b.left = waited + std::chrono::milliseconds(1) >= b.left
               ? std::chrono::steady_clock::duration::zero()
               : b.left - waited;
  if (b.left > std::chrono::steady_clock::duration::zero() || b.said) return;
  b.said = true;
  std::cerr << "mirvane-send: the applications on the accessibility bus kept this run waiting "
            << b.granted.count() / 1000.0 << " s in all; it asks them nothing more\n";
}

void resetConversation(std::chrono::milliseconds granted) {
  budget() = ConversationBudget{granted, granted, false};
}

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
  if (call && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                        &property, DBUS_TYPE_INVALID)) {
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
void takeArrived(DBusConnection* connection, AwaitedCalls& awaited, std::vector<Message>& replies) {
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
                  std::chrono::steady_clock::time_point start, std::chrono::milliseconds patience) {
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
  const auto earlier =
      std::find_if(kept.begin(), kept.end(), [&](const UnansweredCall& c) { return c.key == key; });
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

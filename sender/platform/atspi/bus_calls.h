// Method calls to applications over this process's accessibility connection.
// Every call is one round trip; many are sent before the first reply is
// awaited, so a hundred reads cost about one round trip plus the
// applications' own work. Every wait is bounded twice: a batch unanswered
// within its patience reads as no answer, and all batches of a run draw on
// one budget (conversation_budget.h). Only the replies awaited are kept; any
// other message that reaches this process is dropped as it arrives.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "object_address.h"

namespace desktop::atspi {

struct MessageRelease {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageRelease>;

// A call to one object; null when the address is empty or memory ran out.
Message methodCall(const ObjectAddress& to, const char* interface, const char* method);
// org.freedesktop.DBus.Properties Get of one property.
Message propertyGet(const ObjectAddress& to, const char* interface, const char* property);

// How long the calls of one batch may wait, side by side: a hung
// application costs this once per batch, not per call.
inline constexpr std::chrono::milliseconds kReplyPatience{800};

// Sends every call (a null one stays unanswered), then collects the replies
// in order, all within one deadline: the patience, or what is left of the
// run's budget when that is less. An error, no reply by the deadline, no
// connection or a spent budget gives null.
std::vector<Message> callAll(std::vector<Message> calls,
                             std::chrono::milliseconds patience = kReplyPatience);
Message callOne(Message call, std::chrono::milliseconds patience = kReplyPatience);

// Like callOne, for a call an application may still be working on when the
// wait for it runs out: a whole-text read costs a large composer a good part
// of a second, more while the application takes in a paste. Such a call is
// kept, and a later call under the same `key` is not sent again: it waits for
// the earlier call's reply, which answers both. A busy application so never
// has more than one call of a key to work off, however often the sender
// looks (asked anew each time, it kept answering stale reads for many
// seconds after the paste). At most kUnansweredCap calls are kept, the
// oldest given up first: a text read is two keys, so the composer before and
// after a new task fit, and the replies kept can never hold more than four
// messages of the connection's largest size.
inline constexpr size_t kUnansweredCap = 4;
Message callUnrepeated(const std::string& key, Message call,
                       std::chrono::milliseconds patience = kReplyPatience);

// Gives up every kept call: once the sender has changed what they asked
// about, their answers would tell of it as it was before. Also the record's
// reset for each case of the tests.
void forgetUnansweredCalls();

}  // namespace desktop::atspi

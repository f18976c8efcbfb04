// This process's own connection to the accessibility bus and every call it
// makes there: where the bus is, whether it answers, the calls themselves,
// each bounded by the run's budget of waits and replies. An object on the bus
// is named by its ObjectAddress.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace desktop::atspi {

// An accessibility object by its address on the accessibility bus: the
// application's bus name and the object's path. The same object compares
// equal however it was reached.
struct ObjectAddress {
  std::string busName;
  std::string path;
  bool operator==(const ObjectAddress&) const = default;
  bool operator<(const ObjectAddress& other) const {
    return busName != other.busName ? busName < other.busName : path < other.path;
  }
  bool empty() const { return busName.empty() || path.empty(); }
};

// Where every application keeps its top-level object, and the registry's
// own, whose children are the applications.
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kRegistryName = "org.a11y.atspi.Registry";

// A private libdbus connection to one bus, registered with a bounded wait.
struct BusConnectionClose {
  void operator()(DBusConnection* connection) const;
};
// Closed and released when it goes; private, so closing it never disturbs a
// connection another part of the process shares.
using BusConnection = std::unique_ptr<DBusConnection, BusConnectionClose>;

// Connects to `address` and says Hello, waiting at most `timeout` for the
// bus to answer; null when it does not. A lost bus never ends the process,
// and no one message from it may exceed a bound the sender can hold.
BusConnection openBusConnection(const std::string& address, std::chrono::milliseconds timeout);

// Finding the accessibility bus: the session bus's org.a11y.Bus names it.
// The accessibility bus's address: AT_SPI_BUS_ADDRESS when set, otherwise
// what org.a11y.Bus GetAddress on the session bus answers within the
// timeout. "" when neither gives one, and when the answer is not a local
// socket: whoever owns that name could otherwise make this process start a
// program (unixexec:) or talk across the network; `refused` then says why,
// in one line.
std::string accessibilityBusAddress(std::chrono::milliseconds timeout, std::string& refused);

// This process's connection to the accessibility bus, made once for the run
// whichever session backend asks first.
// True once the accessibility bus answers and this process holds its own
// connection to it. A missing bus answers at once with an error; the wait
// only matters for a bus that is alive but slow (a loaded desktop), which
// must not read as "not trusted".
bool accessibilityReady();

// Why the last accessibilityReady() said no, for the user: "" when it did not.
std::string accessibilityRefusal();

// The connection every call to an application goes over; null before
// accessibilityReady() has said yes. The sender is one thread: only it uses
// the connection.
DBusConnection* accessibilityConnection();

// How long a run may wait on the applications of the accessibility bus in
// all: each batch of calls has its own short deadline, and together they
// draw on this one budget, so no application (frozen, slow on purpose, or
// answering just before each deadline) can hold a run longer.
// Far above what a healthy run waits (a few hundred milliseconds). The
// slowest legitimate run seen: a 400 kB prompt on a loaded machine, whose
// whole-text reads (up to 3 s each) go on for up to 10 s while the paste
// settles, after a draft read and before a direct set: about 20 s. Far below
// what a stalling application could cost without it.
inline constexpr std::chrono::milliseconds kConversationBudget{30000};

// What is left; zero once spent, after which no call is sent any more.
std::chrono::milliseconds conversationTimeLeft();

// Takes `waited` off the budget; says once on stderr when that spends it.
void spendConversationTime(std::chrono::steady_clock::duration waited);

// A fresh budget: at start-up, and for each case of the tests.
void resetConversation(std::chrono::milliseconds budget = kConversationBudget);

// Method calls to applications over this process's accessibility connection.
// Every call is one round trip; many are sent before the first reply is
// awaited, so a hundred reads cost about one round trip plus the
// applications' own work. Every wait is bounded twice: a batch unanswered
// within its patience reads as no answer, and all batches of a run draw on
// one budget (kConversationBudget). Only the replies awaited are kept; any
// other message that reaches this process is dropped as it arrives.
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

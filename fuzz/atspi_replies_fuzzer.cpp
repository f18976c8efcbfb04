// The sender's readers of AT-SPI replies (names, roles, states, texts,
// children, extents, addresses) on messages of the bus's wire format, as an
// application on the accessibility bus could send them.
#include <dbus/dbus.h>

#include <cstdlib>
#include <string>

#include "dbus_wire_input.h"
#include "platform/atspi/elements.h"
#include "platform/atspi/replies.h"
#include "platform/terminal_safe.h"

namespace {

using namespace desktop::atspi;

void checkVisible(const std::string& text) {
  for (const char c : terminalSafe(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) std::abort();
  }
}

// Every reader on the value at `iter`, and inside it when it is a variant.
void readAll(DBusMessageIter& value) {
  DBusMessageIter iter = value;
  readUint32(iter);
  readInt32(iter);
  readBool(iter);
  if (const auto text = readString(iter)) checkVisible(*text);
  readStateBits(iter);
  if (const auto address = readAddress(iter)) checkVisible(address->busName + address->path);
  if (const auto list = readAddresses(iter); list && list->size() > kMaxListEntries) std::abort();
  if (const auto list = readStrings(iter)) {
    if (list->size() > kMaxListEntries) std::abort();
    for (const std::string& text : *list) checkVisible(text);
  }
  readExtents(iter);
  readVariant(iter, readString);
  readVariant(iter, readInt32);
  readVariant(iter, readBool);
  readVariant(iter, readAddress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WireMessage wire(data, size);
  if (wire.blob().empty()) return 0;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* message =
      dbus_message_demarshal(wire.blob().data(), static_cast<int>(wire.blob().size()), &error);
  dbus_error_free(&error);
  if (!message) return 0;
  DBusMessageIter iter;
  if (dbus_message_iter_init(message, &iter)) {
    int values = 0;
    do {
      readAll(iter);
    } while (++values < 64 && dbus_message_iter_next(&iter));
  }
  // The one reply as the role, the interfaces and the states of an element.
  if (const auto role = axRoleFromReplies(message, message, message, [] { return true; })) {
    checkVisible(*role);
  }
  axRoleFromReplies(message, nullptr, nullptr, [] { return false; });
  dbus_message_unref(message);
  return 0;
}

// A fuzzer's input as one answer of a session service (KWin, the portal,
// the shell's extension): a message of the bus's wire format parsed by GIO
// as a connection would, its body, and the failure text a call would give
// for an error reply.
#pragma once

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "dbus_wire_input.h"
#include "platform/terminal_safe.h"
#include "platform/wayland/session_bus.h"

class SessionAnswer {
 public:
  SessionAnswer(const uint8_t* data, size_t size) {
    const WireMessage wire(data, size);
    if (wire.blob().size() < 16) return;
    message_ = g_dbus_message_new_from_blob(
        reinterpret_cast<guchar*>(const_cast<char*>(wire.blob().data())), wire.blob().size(),
        G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  }
  ~SessionAnswer() {
    if (message_) g_object_unref(message_);
  }
  SessionAnswer(const SessionAnswer&) = delete;
  SessionAnswer& operator=(const SessionAnswer&) = delete;

  explicit operator bool() const { return message_ != nullptr; }
  // The body, owned by the message; null for none.
  GVariant* body() const { return message_ ? g_dbus_message_get_body(message_) : nullptr; }

  // For an error reply, what the failed call says and the error's name, as
  // the routes take them; false for any other message.
  bool failure(std::string& why, std::string& errorName) const {
    if (!message_ || g_dbus_message_get_message_type(message_) != G_DBUS_MESSAGE_TYPE_ERROR) {
      return false;
    }
    GError* error = nullptr;
    if (!g_dbus_message_to_gerror(message_, &error)) return false;
    why = desktop::wayland::callFailure(error, &errorName);
    return true;
  }

 private:
  GDBusMessage* message_ = nullptr;
};

// What reaches the terminal of a peer's text carries no control character.
inline void checkVisible(const std::string& text) {
  for (const char c : terminalSafe(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) std::abort();
  }
}

// An error reply's texts, as the routes say them, are visible text too.
inline void checkFailureVisible(const SessionAnswer& answer) {
  std::string why, errorName;
  if (answer.failure(why, errorName)) {
    checkVisible(why);
    checkVisible(errorName);
  }
}

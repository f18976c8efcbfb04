// The session bus as the Wayland routes use it (the portal, the GNOME Shell
// extension, KWin's scripting): a connection of the sender's own for each
// service, so nothing else in the process shares its state and the service
// knows its caller by it; one way to call a method there, with one bound on
// the wait.
#pragma once

#include <string>

// The address (sessionBusAddress()), which the accessibility layer shares.
#include "platform/common/bus_address.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;
typedef struct _GVariant GVariant;
typedef struct _GVariantType GVariantType;

namespace desktop::wayland {

// How long a call waits for its reply. The services answer at once (a
// portal request only registers; its answer comes later as a signal); one
// that does not is treated as absent, and a hung one must not hold the run.
inline constexpr int kSessionCallTimeoutMs = 5000;

// The connection (the caller's to unref), or null with `why` set.
GDBusConnection* connectPrivateSessionBus(const std::string& busAddress, std::string& why);

// Where a call goes. A service that is not running is started only when
// `autoStart` (the portal is started on demand; the shell's extension and
// KWin are part of a running session or absent).
struct BusMethod {
  const char* service;
  const char* path;
  const char* interface;
  const char* method;
  bool autoStart = false;
};

// One call on `bus` with `arguments` (floating ones are consumed), waiting at
// most `timeoutMs`. The reply, of `replyType` when given, is the caller's to
// unref; null on failure with `why` holding the error's message. When
// `remoteName` is asked for, the D-Bus error name the service answered with
// goes there ("" for none) and is left out of `why`.
GVariant* callSessionMethod(GDBusConnection* bus, const BusMethod& target, GVariant* arguments,
                            const GVariantType* replyType, std::string& why,
                            std::string* remoteName = nullptr,
                            int timeoutMs = kSessionCallTimeoutMs);

// What a failed call's error says (frees the error): the service's own
// message; with `remoteName`, the D-Bus error name it answered with goes
// there ("" for none) and is left out of the message.
std::string callFailure(GError* error, std::string* remoteName);

// The error's message ("unknown error" without one); frees the error.
std::string messageOfFreedError(GError* error);

}  // namespace desktop::wayland

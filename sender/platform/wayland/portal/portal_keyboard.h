// A keyboard lent by the desktop's RemoteDesktop portal: the one route by
// which a Wayland session lets an unprivileged program type into another
// application's window, and the key route over it. The user approves it in a
// dialog of the desktop's; where the portal can remember that approval, its
// restore token is kept (in a file of the user's state folder) so later runs
// ask nothing. What the portal answers is read apart from the calls and
// signals that bring it, trusting none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/routes.h"

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace desktop::wayland {

// Reading what the desktop's portal answers, apart from the calls and
// signals that bring the answers: each reader takes the value as it came
// and trusts none of it.
// A Request's Response signal "(ua{sv})": its code and results (the
// caller's to unref); none for parameters of any other type.
struct PortalResponse {
  uint32_t code = 2;
  GVariant* results = nullptr;
};
std::optional<PortalResponse> readResponse(GVariant* parameters);

// The text under `key` in an a{sv} of results; "" when missing or not a string.
std::string lookupString(GVariant* results, const char* key);

// CreateSession's session handle: an object path, or "" for anything else.
std::string sessionHandleIn(GVariant* results);

// The devices Start granted (a bit mask); 0 when it names none.
uint32_t devicesIn(GVariant* results);

// The interface version from a Properties.Get answer "(v)" holding a
// uint32; 0 for anything else.
unsigned versionIn(GVariant* reply);

class PortalKeyboard {
 public:
  // Opens a session with a keyboard on the session bus at `busAddress`.
  // `tokenFile` keeps the restore token ("" = never kept); `approval` bounds
  // the wait for the user's answer. On failure `why` says what failed.
  static std::unique_ptr<PortalKeyboard> open(const std::string& busAddress,
                                              const std::filesystem::path& tokenFile,
                                              std::chrono::milliseconds approval, std::string& why);
  ~PortalKeyboard();
  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  // One key press or release, by X11 keysym.
  bool keysym(uint32_t keysym, bool down);

  // The portal interface's version: 2 and later can remember an approval.
  unsigned version() const { return version_; }

 private:
  PortalKeyboard(GDBusConnection* bus, std::string session, unsigned version)
      : bus_(bus), session_(std::move(session)), version_(version) {}

  GDBusConnection* bus_;
  std::string session_;
  unsigned version_;
};

// Keys through the portal's keyboard, as the session's key route.
class PortalKeyRoute : public KeyRoute {
 public:
  bool open(std::string& why) override;
  bool keysym(uint32_t keysym, bool down, std::string& why) override;

 private:
  std::unique_ptr<PortalKeyboard> keyboard_;
};

// The portal's restore token on disk. It lets this program type without
// asking the user again, so it is treated as a credential: a file of mode
// 0600 in a folder of mode 0700 owned by this user, never printed.
// $XDG_STATE_HOME/mirvane-send/portal-restore-token (XDG_STATE_HOME
// defaulting to ~/.local/state); "" when neither variable is set.
std::filesystem::path defaultRestoreTokenFile();

// The kept token; none when missing, unreadable, not private to this user,
// or implausibly large.
std::optional<std::string> readRestoreToken(const std::filesystem::path& file);

// Replaces the kept token (an empty token removes it). Creates the folder
// with mode 0700 when missing; refuses a folder another user could read.
bool writeRestoreToken(const std::filesystem::path& file, const std::string& token);

}  // namespace desktop::wayland

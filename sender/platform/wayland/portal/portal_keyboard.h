// A keyboard lent by the desktop's RemoteDesktop portal: the one route by
// which a Wayland session lets an unprivileged program type into another
// application's window. The user approves it in a dialog of the desktop's;
// where the portal can remember that approval, its restore token is kept so
// later runs ask nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace desktop::wayland {

class PortalKeyboard {
 public:
  // Opens a session with a keyboard on the session bus at `busAddress`.
  // `tokenFile` keeps the restore token ("" = never kept); `approval` bounds
  // the wait for the user's answer. On failure `why` says what failed.
  static std::unique_ptr<PortalKeyboard> open(const std::string& busAddress,
                                              const std::filesystem::path& tokenFile,
                                              std::chrono::milliseconds approval,
                                              std::string& why);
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

}  // namespace desktop::wayland

/*
 * Picks the key route and the window activation together on first use and keeps both for the
 * object's lifetime. Each public method runs choose() first, so they may be called in any order.
 * The outcome of the extension lookup is kept as well, because describeKeys() explains from it why
 * the portal was taken.
 */
#include "session_routes.h"

#include <cstdlib>

#include "platform/wayland/kwin/kwin_activation.h"
#include "platform/wayland/portal/portal_keyboard.h"
#include "platform/wayland/session_bus.h"
#include "platform/wayland/shell/shell_extension.h"

namespace desktop::wayland {

namespace {

bool onGnome() {
  // The variable may be a colon-separated list such as "ubuntu:GNOME", hence a search instead of a
  // comparison.
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop && std::string(desktop).find("GNOME") != std::string::npos;
}

}  // namespace

void SessionRoutes::choose() {
  if (chosen_) return;
  // Set before the lookup, so an extension that is absent or refuses is not asked again.
  chosen_ = true;
  std::shared_ptr<ShellExtension> shell =
      ShellExtension::find(sessionBusAddress(), shellPresence_, shellWhy_);
  throughShell_ = shell != nullptr;
  if (throughShell_) {
    keys_ = std::make_unique<ShellKeyRoute>(shell);
    activation_ = std::make_unique<ShellActivation>(shell);
    return;
  }
  // KWin is asked for on first use only; a session without it answers at
  // once and the toolkits' request follows.
  keys_ = std::make_unique<PortalKeyRoute>();
  auto kwin = std::make_unique<KWinActivation>();
  // Borrowed before the move: activation_ owns the object and is never replaced, so the pointer
  // stays valid.
  kwinActivation_ = kwin.get();
  activation_ = std::move(kwin);
}

KeyRoute& SessionRoutes::keys() {
  choose();
  return *keys_;
}

WindowActivation& SessionRoutes::activation() {
  choose();
  return *activation_;
}

bool SessionRoutes::activatesXWaylandWindows() {
  choose();
  return throughShell_;
}

std::string SessionRoutes::describeKeys() {
  choose();
  if (throughShell_) return "extension (GNOME Shell, " + std::string(kShellExtensionUuid) + ")";
  // kwinActivation_ is set here, since choose() leaves it null only when the shell route was
  // taken.
  if (KWinScripting* kwin = kwinActivation_->kwin()) {
    const std::string version = kwin->version();
    // "6.1.4" reads "Plasma 6, KWin 6.1.4"; a version without a dot is used whole.
    const std::string plasma =
        version.empty() ? "Plasma, KWin's version unknown"
                        : "Plasma " + version.substr(0, version.find('.')) + ", KWin " + version;
    return "portal (the desktop's RemoteDesktop portal), with KWin's scripting to bring the "
           "target's window forward (" +
           plasma + ")";
  }
  std::string note =
      "portal (the desktop's RemoteDesktop portal; it may ask on every run that types)";
  if (shellPresence_ == ShellExtension::Presence::Refuses) {
    note += "; the GNOME Shell extension " + std::string(kShellExtensionUuid) +
            " runs but refuses this program: " + shellWhy_;
  } else if (onGnome()) {
    note += "; on GNOME, enable the extension once (gnome-extensions enable " +
            std::string(kShellExtensionUuid) + ") and log out and in again";
  }
  return note;
}

}  // namespace desktop::wayland

// The chat applications the end-to-end tests drive: the GTK window and the
// page in a real Chromium, both logging what Return submitted.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "platform/x11/x11_desktop.h"

namespace desktop_tests {

class ChatFixture {
 public:
  virtual ~ChatFixture() = default;
  // The process that owns the window (and the accessibility tree).
  virtual pid_t pid() const = 0;
  const EventLog& log() const { return log_; }
  // Sends a command ("mode empty", "mode draft TEXT", "button off", ...) and
  // waits until the fixture has applied it.
  bool command(const std::string& line);
  // Waits until the window is managed and its tree is reachable.
  bool waitReady(desktop::Desktop& backend, const std::string& wmClass);
  // Waits until the window is managed, whether or not its application is on
  // the accessibility bus.
  bool waitWindow(desktop::Desktop& backend, const std::string& wmClass);

 protected:
  explicit ChatFixture(EventLog log) : log_(std::move(log)) {}
  virtual bool send(const std::string& line) = 0;

 private:
  EventLog log_;
};

// The walk the sender's logic does over "AXRole" and "AXChildren": every
// element under `root` (root included) whose role is in `roles`, pre-order.
void walkRoles(desktop::Desktop& d, const desktop::UIElement& root,
               const std::set<std::string>& roles, std::vector<desktop::UIElement>& out);
std::string stringOf(const std::optional<desktop::AttributeValue>& value);

std::unique_ptr<ChatFixture> startGtkChat(const TestDesktop& desktop, const std::string& wmClass,
                                          const std::vector<std::string>& extraArgs = {});
// Chromium started as a user starts it: no accessibility switch on its
// command line. `extraArgs` go to Chromium (for example its Wayland
// platform), `environment` (NAME=VALUE) into its environment, for example
// ACCESSIBILITY_ENABLED=1 where a test needs it on the bus whatever the
// session's switch says, or missed on a loaded machine.
std::unique_ptr<ChatFixture> startWebChat(const TestDesktop& desktop, const std::string& wmClass,
                                          const std::vector<std::string>& extraArgs = {},
                                          const std::vector<std::string>& environment = {});

// The chat application as it is installed: its desktop entry (the
// application's reverse-DNS identifier, the sender's default target) in the
// desktop's data folder, and Chromium under the application's executable
// name, CherryStudio, as an X client or, on a Wayland session, a native
// Wayland one. The page is
// the application's composer, a TipTap editor built from the pinned npm
// packages; the same commands as startWebChat's, plus "paste-as-file on|off"
// (its "paste long text as file" setting, off at the start), and it logs an
// "attachment" event for each paste it takes as a file. Without `tiptap`,
// the textarea page.
inline const std::string kCherryId = "com.kangfenmao.CherryStudio";
inline const std::string kCherryExecutable = "CherryStudio";
struct CherryStart {
  bool tiptap = true;
  std::vector<std::string> environment;  // NAME=VALUE, as for startWebChat
};
std::unique_ptr<ChatFixture> startCherryStudio(const TestDesktop& desktop, const CherryStart& how);

}  // namespace desktop_tests

// The sender's GNOME Shell extension (sender/gnome-shell-extension), seen
// from the sender: on GNOME's Wayland session it is the one helper that may
// bring another program's window to the front and press keys there without
// asking the user on every run; once it answers this program, the activation
// and key route through it share the one client. It answers the installed
// mirvane-send only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/routes.h"

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;

namespace desktop::wayland {

// What the extension answers is read apart from the calls that bring it.
// A "(bs)" answer (consumed): whether it was done; when not, `why` takes
// the shell's word on it. Any other answer counts as not done.
bool doneAnswer(GVariant* reply, std::string& why);

// The extension's name, as the user enables it.
inline constexpr const char* kShellExtensionUuid = "mirvane-send@zembrad";

class ShellExtension {
 public:
  enum class Presence { Answers, Refuses, Absent };

  // Asks the session bus at `busAddress` for the extension. Answers: a
  // client is returned. Refuses: the extension runs but does not take this
  // program as the sender (`why` says so). Absent: not enabled, not
  // installed, or no GNOME Shell.
  static std::unique_ptr<ShellExtension> find(const std::string& busAddress, Presence& presence,
                                              std::string& why);
  ~ShellExtension();
  ShellExtension(const ShellExtension&) = delete;
  ShellExtension& operator=(const ShellExtension&) = delete;

  // Brings the window carrying one of `names` (of process `pid` when it has
  // one) to the front, and answers once it holds the focus or after
  // `patience`. False, with the shell's reason in `why`, when it did not.
  bool activate(const std::vector<std::string>& names, int32_t pid,
                std::chrono::milliseconds patience, std::string& why);
  // The process of the window carrying one of `names` (by the names' order,
  // then the most recently used), as the shell sees it; 0 when it sees none.
  // None when the shell does not answer (an extension without the question).
  std::optional<int32_t> windowOwner(const std::vector<std::string>& names);
  // One press or release of a key the sender uses, by X11 keysym. The shell
  // refuses presses while the lock screen, the overview or one of its
  // dialogs holds the keyboard.
  bool keysym(uint32_t keysym, bool down, std::string& why);

 private:
  explicit ShellExtension(GDBusConnection* bus) : bus_(bus) {}
  GDBusConnection* bus_;
};

// Activation and keys through the sender's GNOME Shell extension
// (shell_extension.h), once it answers this program: both share the one
// client.
class ShellKeyRoute : public KeyRoute {
 public:
  explicit ShellKeyRoute(std::shared_ptr<ShellExtension> shell) : shell_(std::move(shell)) {}
  bool open(std::string& why) override;
  bool keysym(uint32_t keysym, bool down, std::string& why) override;

 private:
  std::shared_ptr<ShellExtension> shell_;
};

class ShellActivation : public WindowActivation {
 public:
  explicit ShellActivation(std::shared_ptr<ShellExtension> shell) : shell_(std::move(shell)) {}
  // Always through the shell, even for a window already active: one behind
  // the overview still has no keyboard until the overview is gone.
  void request(int32_t pid, const std::vector<std::string>& names) override;
  std::string whyNotActive() const override;
  // The shell answers "focused" only for a window it saw carry the names
  // and belong to the process.
  bool confirmed() const override { return refusal_.empty(); }
  std::optional<int32_t> windowOwner(const std::vector<std::string>& names) override;

 private:
  std::shared_ptr<ShellExtension> shell_;
  std::string refusal_;  // why the shell did not activate the target
};

}  // namespace desktop::wayland

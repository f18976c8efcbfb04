// Activation and keys through the sender's GNOME Shell extension
// (shell_extension.h), once it answers this program: both share the one
// client.
#pragma once

#include <memory>
#include <string>

#include "platform/wayland/key_route.h"
#include "shell_extension.h"
#include "platform/wayland/window_activation.h"

namespace desktop::wayland {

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

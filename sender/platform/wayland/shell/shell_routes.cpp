#include "shell_routes.h"

#include <chrono>

namespace desktop::wayland {

namespace {

// How long the shell may take to give the window the focus: keys follow
// only its "focused", so a busy shell gets a little longer than the
// backend's own wait.
constexpr auto kShellPatience = std::chrono::milliseconds(2000);

}  // namespace

bool ShellKeyRoute::open(std::string& /*why*/) { return true; }

bool ShellKeyRoute::keysym(uint32_t keysym, bool down, std::string& why) {
  std::string refusal;
  if (shell_->keysym(keysym, down, refusal)) return true;
  why = "GNOME Shell refused the key: " + refusal;
  return false;
}

void ShellActivation::request(int32_t pid, const std::vector<std::string>& names) {
  std::string why;
  refusal_.clear();
  if (!shell_->activate(names, pid, kShellPatience, why)) refusal_ = why;
}

std::string ShellActivation::whyNotActive() const {
  return "the target's window is not active; GNOME Shell answered: " +
         (refusal_.empty() ? std::string("focused") : refusal_);
}

std::optional<int32_t> ShellActivation::windowOwner(const std::vector<std::string>& names) {
  const auto pid = shell_->windowOwner(names);
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace desktop::wayland

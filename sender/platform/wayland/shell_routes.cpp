/*
 * Passes key and activation requests to the GNOME Shell extension's client and turns its refusals
 * into lines for the user.
 */
#include "shell_routes.h"

#include <chrono>

namespace desktop::wayland {

namespace {

// As long as the backend waits for the target to become active.
constexpr auto kShellPatience = std::chrono::milliseconds(1000);

}  // namespace

// The route holds its client from construction, so there is nothing left to open and the reason
// stays untouched.
bool ShellKeyRoute::open(std::string& /*why*/) { return true; }

bool ShellKeyRoute::keysym(uint32_t keysym, bool down, std::string& why) {
  std::string refusal;
  if (shell_->keysym(keysym, down, refusal)) return true;
  why = "GNOME Shell refused the key: " + refusal;
  return false;
}

void ShellActivation::request(int32_t pid, const std::vector<std::string>& names) {
  std::string why;
  if (!shell_->activate(names, pid, kShellPatience, why)) refusal_ = why;
}

std::string ShellActivation::whyNotActive() const {
  return "the target's window is not active; GNOME Shell answered: " +
         (refusal_.empty() ? std::string("focused") : refusal_);
}

}  // namespace desktop::wayland

// The portal's restore token on disk. It lets this program type without
// asking the user again, so it is treated as a credential: a file of mode
// 0600 in a folder of mode 0700 owned by this user, never printed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace desktop::wayland {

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

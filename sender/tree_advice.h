// What the user is told when the target shows no accessibility tree:
// Chromium and Electron applications read the session's accessibility switch
// once, when they start, and stay off the bus (or empty) for good otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop.h"

// The line for standard error: what is missing and what to do once; "" when
// the tree is shown. `sessionOn` is the session's switch as the desktop
// reads it now (none = unknown).
std::string hiddenTreeLine(desktop::TreeState state, int32_t pid, std::optional<bool> sessionOn);

// The same for the run's target, asked of the desktop; "" when its tree is
// shown. The switch is read only when the tree is missing.
std::string hiddenTreeLine(const desktop::UIElement& app, int32_t pid);
